// Second-order high-pass, the mirror (s -> 1/s) of the low-pass prototype:
// -0.2 dB towards high frequencies.
#pragma once

#include "dsp/AudioFilter2.h"
#include "dsp/FilterPrototypes.h"

namespace vorn {

class HighPassFilter : public AudioFilter2
{
public:
    static constexpr FilterCoefficients2 HIGHPASS_PROTOTYPE = Mirrored(kLowPassPrototype);

    HighPassFilter() { prototype_ = HIGHPASS_PROTOTYPE; }
    HighPassFilter(float minimumFrequency, float maximumFrequency, float disableFrequency)
        : AudioFilter2(HIGHPASS_PROTOTYPE, minimumFrequency, maximumFrequency, disableFrequency)
    {}
};

}  // namespace vorn
