// The loopers' plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/recording/looper/VornLooperFour.h"
#include "plugins/recording/looper/VornLooperOne.h"
