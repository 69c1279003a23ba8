// The analysis family's plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/effects/analysis/SpectrumAnalyzer.h"
#include "plugins/effects/analysis/VornTuner.h"
