/*
 * Converts the sample rate and the threshold in dB into the per-sample steps, hold length and
 * linear levels that Tick works with.
 */
#include "plugins/amp/NoiseGate.h"

#include <cmath>

#include "dsp/DbToGain.h"

namespace vorn {

void NoiseGate::SetSampleRate(double rate)
{
    sampleRate_ = rate;
    attackStep_ = 1000.0 / rate;
    releaseStep_ = 3.3333333333333335 / rate;
    // Both factors are cut to whole samples: 44100.5 Hz counts as 44100, giving 8820.
    holdLength_ = static_cast<std::int32_t>(std::trunc(rate) * kHoldSeconds);
}

std::int32_t NoiseGate::SecondsToSamples(double seconds) const
{
    return static_cast<std::int32_t>(std::trunc(sampleRate_) * seconds);
}

double NoiseGate::SecondsToRate(double seconds) const
{
    return 1.0 / (seconds * sampleRate_);
}

void NoiseGate::SetGateThreshold(float dB)
{
    // With both levels at zero, any non-zero sample opens the gate.
    if (dB <= -200.0f)
    {
        threshold_ = 0.0;
        hysteresis_ = 0.0;
        return;
    }
    threshold_ = static_cast<double>(DbToGain(dB));
    hysteresis_ = 0.25 * threshold_;
}

}  // namespace vorn
