// The bbd family's plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/effects/bbd/VornChorus.h"
#include "plugins/effects/bbd/VornFlanger.h"
