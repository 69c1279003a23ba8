// The reverb family's plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/effects/reverb/VornFreeverb.h"
