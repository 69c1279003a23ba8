// Low shelf set in dB (second order), and a first-order two-level shelf.
#pragma once

#include "dsp/AudioFilter2.h"

namespace vorn {

class ShelvingLowCutFilter2 : public AudioFilter2
{
public:
    // Flat (0 dB) at 4000 Hz.
    ShelvingLowCutFilter2() { SetLowCutDb(0.0f); }

    // [instantiation] Records the rate and sets the sample period.
    void SetSampleRate(float rate)
    {
        sampleRate_ = rate;
        AudioFilter2::SetSampleRate(rate);
    }

    // [audio] Records the shelf frequency; while the shelf is flat nothing else changes,
    // and the next non-zero level designs at the remembered frequency.
    void SetCutoffFrequency(float frequency) override;

    // [audio] Low frequencies scaled by 10^(dB/20), high frequencies at unity. 0 dB (or
    // NaN) makes the filter flat.
    void SetLowCutDb(float dB);

    // [audio] First-order shelf: gain 10^(lowDb/20) at DC, 10^(highDb/20) at high
    // frequencies, the transition about `frequency`. Levels at or below -200 dB are
    // taken as -200 dB.
    void Design(float lowDb, float highDb, float frequency);

    float LowCutDb() const { return lowCutDb_; }
    bool IsFlat() const { return off_; }
    float ShelfFrequency() const { return shelfFrequency_; }

private:
    float lowCutDb_ = 0.0f;
    bool off_ = false;
    float sampleRate_ = 48000.0f;
    float shelfFrequency_ = 4000.0f;  // Hz
};

}  // namespace vorn
