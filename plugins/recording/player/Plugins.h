// The file player's plug-in class, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/recording/player/VornPlayer.h"
