// The convolution family's plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/effects/convolution/VornConvolutionCabIr.h"
#include "plugins/effects/convolution/VornConvolutionReverb.h"
