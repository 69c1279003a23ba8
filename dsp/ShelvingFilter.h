// Second-order high and low shelves with a fixed Q of 0.7.
#pragma once

#include "dsp/AudioFilter2.h"

namespace vorn {

class ShelvingFilter : public AudioFilter2
{
public:
    // Starts at unity, shelf frequency 4000 Hz.
    ShelvingFilter() { Disable(); }

    // [audio] Unity at DC, 10^(dB/20) at high frequencies. 0 dB (or NaN) disables the
    // filter without recording the frequency. Levels below -400 dB are taken as -400 dB.
    void SetHighShelf(float dB, float frequency);
    // [audio] 10^(dB/20) at DC, unity at high frequencies; at or below -400 dB the filter
    // outputs nothing but the denormal offset.
    void SetLowShelf(float dB, float frequency);

    float ShelfFrequency() const { return shelfFrequency_; }

private:
    void DesignAt(float frequency);

    float shelfFrequency_ = 4000.0f;  // Hz
};

}  // namespace vorn
