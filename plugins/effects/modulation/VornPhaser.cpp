#include "plugins/effects/modulation/VornPhaser.h"

#include <algorithm>
#include <cmath>

#include "dsp/Finite.h"

namespace {

// tan x for |x| <= kSeriesLimit from its Taylor series to the x^23 term
// (within 1e-12 of tan at the limit, far closer below it; the result is
// rounded to float).
constexpr double kSeriesLimit = 0.5;
double TanSeries(double x)
{
    static constexpr double kCoefficients[] = {1.0,
                                               1.0 / 3.0,
                                               2.0 / 15.0,
                                               17.0 / 315.0,
                                               62.0 / 2835.0,
                                               1382.0 / 155925.0,
                                               21844.0 / 6081075.0,
                                               929569.0 / 638512875.0,
                                               6404582.0 / 10854718875.0,
                                               443861162.0 / 1856156927625.0,
                                               18888466084.0 / 194896477400625.0,
                                               113927491862.0 / 2900518163668125.0};
    constexpr int kTerms = sizeof kCoefficients / sizeof kCoefficients[0];
    const double x2 = x * x;
    double sum = kCoefficients[kTerms - 1];
    for (int k = kTerms - 2; k >= 0; --k)
        sum = sum * x2 + kCoefficients[k];
    return x * sum;
}

}  // namespace

VornPhaser::VornPhaser(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornPhaserBase(sampleRate, bundlePath, features), depthRamp_(static_cast<float>(sampleRate)),
      lfoSampleRate_(static_cast<float>(sampleRate)), increment_(0.5f / static_cast<float>(sampleRate)),
      coefficientSampleRate_(static_cast<float>(sampleRate)),
      tanSeries_(M_PI * static_cast<double>(BreakFrequency(1.0f)) / coefficientSampleRate_ <= kSeriesLimit)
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
        increment_ = rate.GetValue() / lfoSampleRate_;
    if (depth.data)
    {
        if (depthPending_)
            depthRamp_.Jump(depth.GetValue());
        else if (depth.HasChanged())
            depthRamp_.To(depth.lastValue);
        depthPending_ = false;
    }
    if (frames == 0 || !in || !out)
        return;
    vorn::ProcessOrRecover(
        in, out, frames, [&] { Process(frames); }, [&] { ClearDsp(); });
}

void VornPhaser::Coefficients(uint32_t n, float* a)
{
    // The triangle's steps one after the other; everything after them runs
    // several samples at a time.
    float angle[kChunk];
    for (uint32_t i = 0; i < n; ++i)
    {
        angle[i] = phase_ <= 0.5f ? 2.0f * phase_ : 2.0f - 2.0f * phase_;
        phase_ += increment_;
        if (phase_ >= 1.0f)
            phase_ -= 1.0f;
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        const float f = BreakFrequency(angle[i]);
        angle[i] = static_cast<float>(M_PI * static_cast<double>(f) / coefficientSampleRate_);
    }
    // The sweep's angles stay small at usual rates: there the series, which
    // runs four samples at a time, stands in for the library's tangent.
    if (tanSeries_)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            const auto T = static_cast<double>(static_cast<float>(TanSeries(static_cast<double>(angle[i]))));
            a[i] = static_cast<float>((T - 1.0) / (T + 1.0));
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        const double T = std::tan(angle[i]);
        a[i] = static_cast<float>((T - 1.0) / (T + 1.0));
    }
}

void VornPhaser::Process(uint32_t frames)
{
    const double feedback = kFeedback;
    for (uint32_t done = 0; done < frames;)
    {
        const uint32_t n = std::min(frames - done, kChunk);
        float coefficients[kChunk];
        Coefficients(n, coefficients);
        const float* source = in + done;
        float* target = out + done;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float a = coefficients[i];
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
        done += n;
    }
}
