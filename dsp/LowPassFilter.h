// Second-order low-pass on a fixed prototype: -0.2 dB at DC, and about -3 dB
// at the cutoff.
#pragma once

#include "dsp/AudioFilter2.h"
#include "dsp/FilterPrototypes.h"

namespace vorn {

class LowPassFilter : public AudioFilter2
{
public:
    static constexpr FilterCoefficients2 LOWPASS_PROTOTYPE = kLowPassPrototype;

    // No transform yet: the digital coefficients stay 0 until a cutoff is set.
    LowPassFilter() { prototype_ = LOWPASS_PROTOTYPE; }
    LowPassFilter(float minimumFrequency, float maximumFrequency, float disableFrequency)
        : AudioFilter2(LOWPASS_PROTOTYPE, minimumFrequency, maximumFrequency, disableFrequency)
    {}
};

}  // namespace vorn
