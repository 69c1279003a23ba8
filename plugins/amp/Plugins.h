// The amplifier simulation's plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/amp/CabSim.h"
#include "plugins/amp/InputStage.h"
#include "plugins/amp/PowerStage2.h"
#include "plugins/amp/ToneStack.h"
