// The LSTM amplifier's plug-in class, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/neural/ml/VornML.h"
