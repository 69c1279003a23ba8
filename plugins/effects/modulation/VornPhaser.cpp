#include "plugins/effects/modulation/VornPhaser.h"

#include <cmath>

#include "dsp/Finite.h"

namespace {

// [audio] The control's setting: its host value when that is a number (a NaN
// keeps the last setting, or the default before any), clamped to its range.
float Setting(plexa::lv2_plugin::RangedInputPort& port)
{
    port.HasChanged();
    return port.lastValue;
}

}  // namespace

VornPhaser::VornPhaser(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornPhaserBase(sampleRate, bundlePath, features), depthRamp_(static_cast<float>(sampleRate)),
      lfoSampleRate_(static_cast<float>(sampleRate)), increment_(0.5f / static_cast<float>(sampleRate)),
      coefficientSampleRate_(static_cast<float>(sampleRate))
{}

float VornPhaser::BreakFrequency(float t)
{
    // Slow at the bottom of the sweep, fast near the top.
    return (1.0f / (7.916288e-3f - 5.645222e-3f * t) + 73.67817f) * kFrequencyScale;
}

void VornPhaser::Activate()
{
    // The base's Activate would hand over atom ports; the phaser has none.
    phase_ = 0.0f;
    ClearDsp();
    depthPending_ = true;
}

void VornPhaser::ClearDsp()
{
    for (AllPass& s : stages_)
        s.z = 0.0f;
    feedbackState_ = 0.0f;
}

void VornPhaser::Run(uint32_t frames)
{
    if (rate.data)
        increment_ = Setting(rate) / lfoSampleRate_;
    if (depth.data)
    {
        if (depthPending_)
            depthRamp_.Jump(Setting(depth));
        else if (depth.HasChanged())
            depthRamp_.To(depth.lastValue);
        depthPending_ = false;
    }
    if (frames == 0 || !in || !out)
        return;
    vorn::ProcessOrRecover(
        in, out, frames, [&] { Process(frames); }, [&] { ClearDsp(); });
}

void VornPhaser::Process(uint32_t frames)
{
    const float* source = in;
    float* target = out;
    const double feedback = kFeedback;
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float t = phase_ <= 0.5f ? 2.0f * phase_ : 2.0f - 2.0f * phase_;
        phase_ += increment_;
        if (phase_ >= 1.0f)
            phase_ -= 1.0f;

        const float f = BreakFrequency(t);
        const double T = std::tan(static_cast<float>(M_PI * static_cast<double>(f) / coefficientSampleRate_));
        const auto a = static_cast<float>((T - 1.0) / (T + 1.0));

        const float x = source[i];  // read before the output is written: in place is correct
        const auto v0 = static_cast<float>((1.0 - feedback) * x - feedback * feedbackState_);
        float v = v0;
        for (AllPass& s : stages_)
        {
            s.a = a;
            const float y = a * v + s.z;
            s.z = v - a * y;
            v = y;
        }
        const float mixed = (v + v0) * 0.5f;
        feedbackState_ = mixed;
        const float d = depthRamp_.Step();
        target[i] = (1.0f - d) * x + d * (wetGain_ * mixed);
    }
}
