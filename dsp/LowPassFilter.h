// Second-order low-pass on a fixed prototype: -0.2 dB at DC, and about -3 dB
// at the cutoff.
#pragma once

#include "dsp/AudioFilter2.h"

namespace vorn {

class LowPassFilter : public AudioFilter2
{
public:
    static constexpr FilterCoefficients2 LOWPASS_PROTOTYPE{
        0.8484582463996709, 1.156251050939778, 1.0, 0.8291449788086549, 0.0, 0.0};

    // No transform yet: the digital coefficients stay 0 until a cutoff is set.
    LowPassFilter() { prototype_ = LOWPASS_PROTOTYPE; }
    LowPassFilter(float minimumFrequency, float maximumFrequency, float disableFrequency)
        : AudioFilter2(LOWPASS_PROTOTYPE, minimumFrequency, maximumFrequency, disableFrequency)
    {}
};

}  // namespace vorn
