// The modulation family's plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/effects/modulation/VornPhaser.h"
#include "plugins/effects/modulation/VornTremolo.h"
