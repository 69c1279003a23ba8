// The delays family's plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/effects/delays/VornDelay.h"
#include "plugins/effects/delays/VornMultiEcho.h"
