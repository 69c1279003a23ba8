// The basic family's plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/effects/basic/VornMix.h"
#include "plugins/effects/basic/VornNoiseGate.h"
#include "plugins/effects/basic/VornVolume.h"
