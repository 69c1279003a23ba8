// Fixed sixth-order low-pass for decimation: -1 dB from DC to a tenth of the sample
// rate, about -80 dB or lower from a fifth of the sample rate upward.
#pragma once

#include "dsp/AudioFilter.h"

namespace vorn {

class DownsamplingLowPassFilter : public AudioFilter
{
public:
    // The design: seven coefficients, digital, at any rate (frequencies scale with it).
    static const FilterCoefficients downsamplingCoefficients;

    DownsamplingLowPassFilter();

    // The design is fixed; the frequency is ignored.
    void SetCutoffFrequency(float) override {}
};

}  // namespace vorn
