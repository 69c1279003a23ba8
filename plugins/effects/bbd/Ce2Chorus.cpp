/*
 * Turns settings into the state that the per-sample code in the header reads. Construction goes
 * through SetSampleRate, which rederives whatever depends on the host rate and ends with Clear.
 */
#include "plugins/effects/bbd/Ce2Chorus.h"

#include <cmath>

namespace vorn {

namespace {

// Reconstruction low-pass: 0.5 dB ripple up to 5 kHz, at least 25 dB down at 20 kHz.
constexpr double kRippleDb = 0.5;
constexpr double kCutoffHz = 5000.0;
constexpr double kStopDb = -25.0;
constexpr double kStopHz = 20000.0;

}  // namespace

Ce2Chorus::Ce2Chorus(double sampleRate)
{
    SetSampleRate(sampleRate);
}

void Ce2Chorus::SetSampleRate(double sampleRate)
{
    sampleRate_ = sampleRate;
    delay_.SetMaxDelay(static_cast<unsigned int>(kMaxDelaySeconds * sampleRate));
    lfoSmoother_.SetSampleRate(static_cast<float>(sampleRate));
    lfoSmoother_.SetCutoffFrequency(kSmootherHz);
    reconstruction_.Design(sampleRate, kRippleDb, kCutoffHz, kStopDb, kStopHz);
    // Must follow the sampleRate_ store, since the LFO increment divides by it.
    SetRate(rate_);
    // Gives depthAmount_ its first real value; it is initialised to 0.
    SetDepth(depth_);
    Clear();
}

void Ce2Chorus::SetRate(float rate)
{
    rate_ = rate;
    const auto hz = static_cast<float>(kSlowestLfoHz * (1.0 - rate) + kFastestLfoHz * rate);
    // A triangle between -1 and 1 travels 4 units per cycle: rate 0.5 is 1.675 Hz, about 0.00014
    // per sample at 48 kHz.
    lfo_.SetIncrement(static_cast<float>(hz * 4.0 / sampleRate_));
}

void Ce2Chorus::SetDepth(float depth)
{
    depth_ = depth;
    depthAmount_ = kLeastDepth * (1.0f - depth) + kMostDepth * depth;
}

void Ce2Chorus::Clear()
{
    delay_.Clear();
    lfo_.Restart();
    clock_.Fill(static_cast<float>(kClearedDelaySeconds / bbd::BbdClock::kStages));
}

void Ce2Chorus::Reset()
{
    Clear();
    lfoSmoother_.Reset();
    reconstruction_.reset();
}

}  // namespace vorn
