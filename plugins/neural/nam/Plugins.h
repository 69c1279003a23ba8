// The neural amp modeller's plug-in class, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/neural/nam/NeuralAmpModeler.h"
