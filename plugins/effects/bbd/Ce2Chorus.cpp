#include "plugins/effects/bbd/Ce2Chorus.h"

#include <cmath>

namespace vorn {

namespace {

// The oscillator: frequency (v + 4.5) x kHzPerVolt, period the reciprocal
// (kHzPerVolt x kSecondsVolt = 1), held at its values for v = -4.4 and 5.5
// outside that span. Within the depth range (|v| <= 2) the limits are never met.
constexpr float kHzPerVolt = 45511.113f;
constexpr float kSecondsVolt = 2.1972655e-5f;
constexpr float kOffsetVolts = 4.5f;
constexpr float kLowestVolts = -4.4f;
constexpr float kHighestVolts = 5.5f;
constexpr float kLowestHz = 4551.1113f;
constexpr float kLowestPeriod = 2.1972656e-4f;
constexpr float kHighestHz = 455111.125f;
constexpr float kHighestPeriod = 2.1972655e-6f;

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
    SetRate(rate_);
    SetDepth(depth_);
    Clear();
}

void Ce2Chorus::SetRate(float rate)
{
    rate_ = rate;
    const auto hz = static_cast<float>(kSlowestLfoHz * (1.0 - rate) + kFastestLfoHz * rate);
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
    clock_.Fill(static_cast<float>(kClearedDelaySeconds / bbd::BbdClock<double>::kStages));
}

void Ce2Chorus::Reset()
{
    Clear();
    lfoSmoother_.Reset();
    reconstruction_.reset();
}

float Ce2Chorus::ClockFrequency(float v)
{
    if (v < kLowestVolts)
        return kLowestHz;
    if (v > kHighestVolts)
        return kHighestHz;
    return (v + kOffsetVolts) * kHzPerVolt;
}

float Ce2Chorus::ClockPeriod(float v)
{
    if (v < kLowestVolts)
        return kLowestPeriod;
    if (v > kHighestVolts)
        return kHighestPeriod;
    return kSecondsVolt / (v + kOffsetVolts);
}

double Ce2Chorus::Wet(float x)
{
    const double smoothed = lfoSmoother_.Tick(static_cast<double>(lfo_.Step()));
    const float v = static_cast<float>(smoothed) * depthAmount_;

    clock_.Advance(static_cast<double>(ClockFrequency(v)) / sampleRate_, ClockPeriod(v));

    // Read before write: the input comes out m + 1 samples later.
    const double m = clock_.Delay() * sampleRate_;
    const auto delayed = static_cast<float>(delay_.Get(m));
    delay_.Put(x);
    return reconstruction_.filter(static_cast<double>(delayed));
}

float Ce2Chorus::Tick(float x)
{
    const double w = Wet(x);
    return static_cast<float>((x + w) * 0.5);
}

void Ce2Chorus::Tick(float x, float* left, float* right)
{
    const double w = Wet(x);
    *left = static_cast<float>((x + w) * 0.5);
    *right = static_cast<float>((x - w) * 0.5);
}

}  // namespace vorn
