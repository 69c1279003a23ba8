#include "plugins/effects/bbd/Tf2Flanger.h"

#include <algorithm>

namespace vorn {

namespace {

// Clock period from the LFO and the settings: a control value X from 0 to about
// 2.94, scaled to a period of 2 us (X = 0) to 25 us (X = 2.9445). The constants
// are single-precision values; the last two are widened to double.
constexpr float kManualSpan = 2.9445f;
constexpr float kManualTop = 3.7585f;
constexpr float kControlOffset = 0.814f;
constexpr float kControlScale = 3.3961624e-1f;
constexpr float kSecondsPerUnit = 2.2999998691375367e-5f;
constexpr float kShortestPeriod = 2e-6f;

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
    SetRate(rate_);
    Clear();
}

void Tf2Flanger::SetRate(float rate)
{
    rate_ = rate;
    const float periodSeconds = rate * kFastestLfoSeconds + (1.0f - rate) * kSlowestLfoSeconds;
    lfo_.SetIncrement(static_cast<float>(4.0 / (static_cast<double>(periodSeconds) * sampleRate_)));
}

double Tf2Flanger::ClockPeriod(double s, float manual, float depth)
{
    const auto swept = static_cast<float>((s + 1.0) * 0.5 + 2.0);
    const float x = swept * depth + ((1.0f - depth) * (kManualTop - kManualSpan * (1.0f - manual)) - kControlOffset);
    const float scaled = x * kControlScale;
    return static_cast<double>(scaled) * static_cast<double>(kSecondsPerUnit) + static_cast<double>(kShortestPeriod);
}

void Tf2Flanger::Clear()
{
    delay_.Clear();
    lfo_.Restart();
    lfoSmoother_.Reset();
    lastWet_ = 0.0f;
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

void Tf2Flanger::Core(float x, float* e, float* w)
{
    *e = static_cast<float>(emphasis_.Tick(static_cast<double>(x)));

    const double s = lfoSmoother_.Tick(static_cast<double>(lfo_.Step()));

    const double period = ClockPeriod(s, manual_, depth_);
    clock_.Advance(1.0 / (period * sampleRate_), static_cast<float>(period));

    const double m = static_cast<double>(static_cast<float>(clock_.Delay())) * sampleRate_;
    const auto delayed = static_cast<float>(delay_.Get(m));
    const auto filtered = static_cast<float>(reconstruction_.filter(static_cast<double>(delayed)));
    // Clamped before the feedback, so a resonance of 1 cannot grow without bound.
    *w = std::clamp(filtered, -1.0f, 1.0f);
    lastWet_ = *w;

    const float fed = *w * resonance_ + *e;
    delay_.Put(static_cast<float>(feedbackHighPass_.Tick(static_cast<double>(fed))));
}

float Tf2Flanger::Tick(float x)
{
    float e, w;
    Core(x, &e, &w);
    return static_cast<float>(deEmphasisLeft_.Tick(static_cast<double>(w + e)));
}

void Tf2Flanger::Tick(float x, float* left, float* right)
{
    float e, w;
    Core(x, &e, &w);
    *left = static_cast<float>(deEmphasisLeft_.Tick(static_cast<double>(e + w)));
    *right = static_cast<float>(deEmphasisRight_.Tick(static_cast<double>(e - w)));
}

}  // namespace vorn
