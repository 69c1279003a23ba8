// A bucket-brigade chorus: a triangle LFO, smoothed at 76 Hz, sets the clock of
// a 1024-stage delay (a voltage-controlled oscillator between about 114 and
// 296 kHz at full depth), so the delay sweeps between about 3.5 and 9 ms. The
// delayed signal goes through a 5 kHz reconstruction low-pass and is mixed
// half and half with the input: summed for the left (or only) output,
// subtracted for the right.
// Built on the instantiation thread; everything else on the audio thread,
// where nothing allocates.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dsp/ChebyshevDownsamplingFilter.h"
#include "dsp/InterpolatingDelay.h"
#include "dsp/LowPassFilter.h"
#include "plugins/effects/bbd/BbdClock.h"
#include "plugins/effects/bbd/TriangleLfo.h"

namespace vorn {

class Ce2Chorus
{
public:
    // LFO frequency at rate 0 and at rate 1, Hz.
    static constexpr double kSlowestLfoHz = 0.1;
    static constexpr double kFastestLfoHz = 3.25;
    // Depth amount (the LFO's swing at the oscillator's control input) at depth 0 and 1.
    static constexpr float kLeastDepth = 0.1f;
    static constexpr float kMostDepth = 2.0f;
    static constexpr float kSmootherHz = 76.0f;
    // The delay after Clear: every stage at 0.005 / 1024 s.
    static constexpr double kClearedDelaySeconds = 0.005;
    // Longest delay the line holds.
    static constexpr double kMaxDelaySeconds = 0.05;

    // [instantiation] Designs the filters and sizes the delay line for the rate.
    explicit Ce2Chorus(double sampleRate);

    // [instantiation] As the constructor: filters, delay line, and a Clear.
    void SetSampleRate(double sampleRate);
    // [audio] rate and depth from 0 to 1 (the caller clamps).
    void SetRate(float rate);
    void SetDepth(float depth);

    // [audio] One input sample: (x + w) / 2, w the delayed, filtered signal.
    // (Defined here, so that the plug-in's block loop inlines it.)
    float Tick(float x)
    {
        const double w = Delayed(x, DelaySamples());
        return static_cast<float>((x + w) * 0.5);
    }
    // [audio] One input sample to left (x + w) / 2 and right (x - w) / 2.
    void Tick(float x, float* left, float* right)
    {
        const double w = Delayed(x, DelaySamples());
        *left = static_cast<float>((x + w) * 0.5);
        *right = static_cast<float>((x - w) * 0.5);
    }
    // [audio] `frames` input samples, as that many Ticks give them: stereo,
    // or mono into `left` when `right` is null. The outputs may be the input.
    // A stretch of samples at a time, each step over all of them before the
    // next: each loop then carries little from one sample to the next, and
    // the steps' long chain of dependent operations within one sample no
    // longer holds the next sample back.
    void Run(const float* in, float* left, float* right, std::uint32_t frames)
    {
        double delays[kStretch];
        double ticks[kStretch];
        float periods[kStretch];
        float delayed[kStretch];
        for (std::uint32_t done = 0; done < frames;)
        {
            const std::uint32_t n = std::min(frames - done, kStretch);
            // LFO, smoother and oscillator, the LFO's state and the
            // smoother's held in locals meanwhile.
            bbd::TriangleLfo lfo = lfo_;
            LowPassFilter::Recursion smoother = lfoSmoother_.Take();
            const float depthAmount = depthAmount_;
            const double sampleRate = sampleRate_;
            for (std::uint32_t i = 0; i < n; ++i)
            {
                const double smoothed = smoother.Tick(static_cast<double>(lfo.Step()));
                const float v = static_cast<float>(smoothed) * depthAmount;
                ticks[i] = static_cast<double>(ClockFrequency(v)) / sampleRate;
                periods[i] = ClockPeriod(v);
            }
            lfo_ = lfo;
            lfoSmoother_.Keep(smoother);
            clock_.Advance(ticks, periods, delays, n);
            for (std::uint32_t i = 0; i < n; ++i)
                delays[i] *= sampleRate;
            const float* x = in + done;
            double* wet = ticks;
            switch (reconstruction_.getNumStages())
            {
            case 1: DelayAndFilter<1>(delays, x, wet, n); break;
            case 2: DelayAndFilter<2>(delays, x, wet, n); break;
            default:
                delay_.GetPut(delays, x, delayed, n);
                for (std::uint32_t i = 0; i < n; ++i)
                    wet[i] = static_cast<double>(delayed[i]);
                reconstruction_.filter(wet, n);
            }
            float* l = left + done;
            if (right != nullptr)
            {
                float* r = right + done;
                for (std::uint32_t i = 0; i < n; ++i)
                {
                    const float xi = x[i];
                    l[i] = static_cast<float>((xi + wet[i]) * 0.5);
                    r[i] = static_cast<float>((xi - wet[i]) * 0.5);
                }
            }
            else
            {
                for (std::uint32_t i = 0; i < n; ++i)
                    l[i] = static_cast<float>((x[i] + wet[i]) * 0.5);
            }
            done += n;
        }
    }

    // [audio] Empty delay line, LFO at 0 and rising, every stage at 0.005 / 1024 s.
    // The filters keep their histories (see Reset).
    void Clear();
    // [audio] Clear, and the filters' histories too: nothing of the past remains.
    void Reset();

    // Oscillator frequency (Hz) and period (s) for a control value v.
    static float ClockFrequency(float v)
    {
        if (v < kLowestVolts)
            return kLowestHz;
        if (v > kHighestVolts)
            return kHighestHz;
        return (v + kOffsetVolts) * kHzPerVolt;
    }
    static float ClockPeriod(float v)
    {
        if (v < kLowestVolts)
            return kLowestPeriod;
        if (v > kHighestVolts)
            return kHighestPeriod;
        return kSecondsVolt / (v + kOffsetVolts);
    }

    // For tests: the delay in seconds (the running sum of the stages), the LFO
    // output (-1 to 1) and increment, the depth amount, and the clock itself.
    double DelaySeconds() const { return clock_.Delay(); }
    float LfoOutput() const { return lfo_.Output(); }
    float LfoIncrement() const { return lfo_.Increment(); }
    float DepthAmount() const { return depthAmount_; }
    const bbd::BbdClock& Clock() const { return clock_; }
    const ChebyshevDownsamplingFilter& Reconstruction() const { return reconstruction_; }

private:
    // The oscillator: frequency (v + 4.5) x kHzPerVolt, period the reciprocal
    // (kHzPerVolt x kSecondsVolt = 1), held at its values for v = -4.4 and 5.5
    // outside that span. Within the depth range (|v| <= 2) the limits are never met.
    static constexpr float kHzPerVolt = 45511.113f;
    static constexpr float kSecondsVolt = 2.1972655e-5f;
    static constexpr float kOffsetVolts = 4.5f;
    static constexpr float kLowestVolts = -4.4f;
    static constexpr float kHighestVolts = 5.5f;
    static constexpr float kLowestHz = 4551.1113f;
    static constexpr float kLowestPeriod = 2.1972656e-4f;
    static constexpr float kHighestHz = 455111.125f;
    static constexpr float kHighestPeriod = 2.1972655e-6f;

    static constexpr std::uint32_t kStretch = 64;

    // [audio] Step 5 for a stretch, the reconstruction filter's `Stages`
    // sections in the same loop as the delay line, their states and the
    // line's head held in locals meanwhile.
    template <int Stages>
    void DelayAndFilter(const double* delays, const float* x, double* wet, std::uint32_t n)
    {
        Iir::DirectFormII states[Stages];
        Iir::Biquad sections[Stages];
        for (int k = 0; k < Stages; ++k)
        {
            states[k] = reconstruction_.state(k);
            sections[k] = reconstruction_[k];
        }
        QmNumerics::InterpolatingDelay::Cursor line = delay_.Take();
        for (std::uint32_t i = 0; i < n; ++i)
        {
            const auto delayed = static_cast<float>(line.Get(delays[i]));
            line.Put(x[i]);
            double y = static_cast<double>(delayed);
            for (int k = 0; k < Stages; ++k)
                y = states[k].process(y, sections[k]);
            wet[i] = y;
        }
        delay_.Keep(line);
        for (int k = 0; k < Stages; ++k)
            reconstruction_.state(k) = states[k];
    }

    // [audio] Steps 1 to 4 of a sample: LFO, smoother and clock; the delay in samples.
    double DelaySamples()
    {
        const double smoothed = lfoSmoother_.Tick(static_cast<double>(lfo_.Step()));
        const float v = static_cast<float>(smoothed) * depthAmount_;
        clock_.Advance(static_cast<double>(ClockFrequency(v)) / sampleRate_, ClockPeriod(v));
        return clock_.Delay() * sampleRate_;
    }

    // [audio] Step 5 for input x and a delay of m samples: the delay read and
    // write, and the delayed signal after the reconstruction filter.
    double Delayed(float x, double m)
    {
        // Read before write: the input comes out m + 1 samples later.
        const auto delayed = static_cast<float>(delay_.Get(m));
        delay_.Put(x);
        return reconstruction_.filter(static_cast<double>(delayed));
    }

    bbd::BbdClock clock_;
    double sampleRate_ = 44100.0;
    float rate_ = 0.5f;
    float depth_ = 0.5f;
    float depthAmount_ = 0.0f;
    bbd::TriangleLfo lfo_;
    QmNumerics::InterpolatingDelay delay_;
    LowPassFilter lfoSmoother_;
    ChebyshevDownsamplingFilter reconstruction_;
};

}  // namespace vorn
