// Second-order peaking band: gain at the centre, unity far from it.
#pragma once

#include "dsp/AudioFilter2.h"

namespace vorn {

class PeakingFilter2 : public AudioFilter2
{
public:
    PeakingFilter2() { Disable(); }

    // [audio] Gain 10^(dB/20) at `frequency`; the bandwidth narrows as the boost grows
    // (q = width + dB/12 for a boost, width/2 - dB/12 for a cut). A resulting q that is
    // not positive disables the filter.
    virtual void Set(float frequency, float dB, float width);

    float Frequency() const { return frequency_; }

private:
    float frequency_ = 0.0f;  // Hz
};

}  // namespace vorn
