/*
 * Designs the flanger's filters for a sample rate and restarts its state; the per-sample work sits
 * inline in the header. Construction goes through SetSampleRate, which ends in Clear. Clear reads
 * the current manual and depth, so settings meant for a fresh start must be made before Clear or
 * Reset.
 */
#include "plugins/effects/bbd/Tf2Flanger.h"

#include <algorithm>

namespace vorn {

namespace {

// Reconstruction low-pass: 0.5 dB ripple up to 20 kHz, at least 25 dB down at
// 22.05 kHz. At host rates below about 41 kHz the design brings the cutoff
// under Nyquist and evaluates the stop band there.
constexpr double kRippleDb = 0.5;
constexpr double kCutoffHz = 20000.0;
constexpr double kStopDb = -25.0;
constexpr double kStopHz = 22050.0;

}  // namespace

Tf2Flanger::Tf2Flanger(double sampleRate)
{
    SetSampleRate(sampleRate);
}

void Tf2Flanger::SetSampleRate(double sampleRate)
{
    sampleRate_ = sampleRate;
    delay_.SetMaxDelay(static_cast<unsigned int>(kMaxDelaySeconds * sampleRate));
    const auto rate = static_cast<float>(sampleRate);
    lfoSmoother_.SetSampleRate(rate);
    feedbackHighPass_.SetSampleRate(rate);
    emphasis_.SetSampleRate(rate);
    deEmphasisLeft_.SetSampleRate(rate);
    deEmphasisRight_.SetSampleRate(rate);
    lfoSmoother_.SetCutoffFrequency(kSmootherHz);
    feedbackHighPass_.SetCutoffFrequency(kFeedbackHighPassHz);
    emphasis_.Design(0.0f, kEmphasisDb, kEmphasisHz);
    deEmphasisLeft_.Design(0.0f, -kEmphasisDb, kEmphasisHz);
    deEmphasisRight_.Design(0.0f, -kEmphasisDb, kEmphasisHz);
    reconstruction_.Design(sampleRate, kRippleDb, kCutoffHz, kStopDb, kStopHz);
    // The increment depends on sampleRate_, so the stored rate is converted again; the old
    // increment would change the LFO's period.
    SetRate(rate_);
    Clear();
}

void Tf2Flanger::SetRate(float rate)
{
    rate_ = rate;
    // Linear in the period, not in frequency: rate 0.5 gives about 5.65 s, at 48 kHz an increment
    // of 4 / 271272.
    const float periodSeconds = rate * kFastestLfoSeconds + (1.0f - rate) * kSlowestLfoSeconds;
    lfo_.SetIncrement(static_cast<float>(4.0 / (static_cast<double>(periodSeconds) * sampleRate_)));
}

void Tf2Flanger::Clear()
{
    delay_.Clear();
    lfo_.Restart();
    lfoSmoother_.Reset();
    lastWet_ = 0.0f;
    // The 0.0 matches the restarted LFO; with manual and depth at 0.5 the period is about 14.3 us.
    clock_.Fill(static_cast<float>(ClockPeriod(0.0, manual_, depth_)));
}

void Tf2Flanger::Reset()
{
    Clear();
    feedbackHighPass_.Reset();
    emphasis_.Reset();
    deEmphasisLeft_.Reset();
    deEmphasisRight_.Reset();
    reconstruction_.reset();
}

}  // namespace vorn
