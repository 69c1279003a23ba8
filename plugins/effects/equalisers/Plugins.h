// The equalisers family's plug-in classes, for the registration list (framework/Plugin.cpp).
#pragma once

#include "plugins/effects/equalisers/Vorn3BandEq.h"
#include "plugins/effects/equalisers/VornGraphicEq.h"
#include "plugins/effects/equalisers/VornParametricEq.h"
#include "plugins/effects/equalisers/VornTone.h"
