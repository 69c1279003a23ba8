// The recorders' plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/recording/recorder/VornRecord.h"
