// A bucket-brigade flanger: a slow triangle LFO, smoothed at 45 Hz, sets the
// clock period of a 1024-stage delay between limits the manual and depth
// controls give (2.048 to 25.6 ms fixed at depth 0, a sweep from about 11.5 to
// 19.5 ms at depth 1). The input is lifted 15 dB above 1 kHz before the delay
// and lowered as much at the outputs (an analogue delay's noise reduction);
// the delayed signal is band-limited to 20 kHz, clamped to +-1 and fed back
// through a 70 Hz high-pass, scaled by the resonance.
// Built on the instantiation thread; everything else on the audio thread,
// where nothing allocates.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dsp/ChebyshevDownsamplingFilter.h"
#include "dsp/HighPassFilter.h"
#include "dsp/InterpolatingDelay.h"
#include "dsp/LowPassFilter.h"
#include "dsp/ShelvingLowCutFilter2.h"
#include "plugins/effects/bbd/BbdClock.h"
#include "plugins/effects/bbd/TriangleLfo.h"

namespace vorn {

class Tf2Flanger
{
public:
    // LFO period at rate 1 and at rate 0, seconds.
    static constexpr float kFastestLfoSeconds = 0.083f;
    static constexpr float kSlowestLfoSeconds = 11.22f;
    static constexpr float kSmootherHz = 45.0f;
    static constexpr float kFeedbackHighPassHz = 70.0f;
    // The emphasis shelf: +15 dB above about 1 kHz, and the same cut after the delay.
    static constexpr float kEmphasisDb = 15.0f;
    static constexpr float kEmphasisHz = 1000.0f;
    static constexpr double kMaxDelaySeconds = 0.05;

    // [instantiation] Designs every filter and sizes the delay line for the rate.
    explicit Tf2Flanger(double sampleRate);

    // [instantiation] As the constructor: filters, delay line, and a Clear.
    void SetSampleRate(double sampleRate);
    // [audio] Settings from 0 to 1 (the caller clamps), in effect from the next sample.
    void SetManual(float manual) { manual_ = manual; }
    void SetDepth(float depth) { depth_ = depth; }
    void SetRes(float resonance) { resonance_ = resonance; }
    void SetRate(float rate);

    // [audio] One input sample: the de-emphasised sum of the emphasised input and
    // the wet signal. (Defined here, so that the plug-in's block loop inlines it.)
    float Tick(float x)
    {
        float e, w;
        Core(x, &e, &w);
        return static_cast<float>(deEmphasisLeft_.Tick(static_cast<double>(w + e)));
    }
    // [audio] Left: de-emphasised sum; right: de-emphasised difference.
    void Tick(float x, float* left, float* right)
    {
        float e, w;
        Core(x, &e, &w);
        *left = static_cast<float>(deEmphasisLeft_.Tick(static_cast<double>(e + w)));
        *right = static_cast<float>(deEmphasisRight_.Tick(static_cast<double>(e - w)));
    }

    // [audio] `frames` input samples, as that many Ticks give them: stereo,
    // or mono into `left` when `right` is null. The outputs may be the input.
    // A stretch of samples at a time, each step over all of them before the
    // next: each loop then carries little from one sample to the next, and
    // the steps' long chain of dependent operations within one sample no
    // longer holds the next sample back. The feedback goes round the delay
    // line, so the audio steps run this way only when the stretch is no
    // longer than the delay (always, above about 34 kHz); otherwise sample
    // by sample.
    void Run(const float* in, float* left, float* right, std::uint32_t frames)
    {
        double a[kStretch];
        double b[kStretch];
        float periods[kStretch];
        float line[kStretch];  // read from and written to the delay line
        float e[kStretch];
        float w[kStretch];
        for (std::uint32_t done = 0; done < frames;)
        {
            const std::uint32_t n = std::min(frames - done, kStretch);
            const float* x = in + done;
            // The emphasis into e; LFO, smoother and clock period, from which
            // the delay of each sample in samples into a. Their states are
            // held in locals meanwhile.
            bbd::TriangleLfo lfo = lfo_;
            LowPassFilter::Recursion smoother = lfoSmoother_.Take();
            ShelvingLowCutFilter2::Recursion emphasis = emphasis_.Take();
            const float manual = manual_;
            const float depth = depth_;
            const double sampleRate = sampleRate_;
            for (std::uint32_t i = 0; i < n; ++i)
            {
                e[i] = static_cast<float>(emphasis.Tick(static_cast<double>(x[i])));
                const double period = ClockPeriod(smoother.Tick(static_cast<double>(lfo.Step())), manual, depth);
                b[i] = 1.0 / (period * sampleRate);
                periods[i] = static_cast<float>(period);
            }
            lfo_ = lfo;
            lfoSmoother_.Keep(smoother);
            emphasis_.Keep(emphasis);
            clock_.Advance(b, periods, a, n);
            double shortest = a[0];
            for (std::uint32_t i = 0; i < n; ++i)
            {
                a[i] = static_cast<double>(static_cast<float>(a[i])) * sampleRate;
                shortest = std::min(shortest, a[i]);
            }

            float* l = left + done;
            float* r = right != nullptr ? right + done : nullptr;
            if (shortest >= static_cast<double>(n - 1u))
            {
                // Every read of the stretch finds what was written before it.
                delay_.GetAhead(a, line, n);
                switch (reconstruction_.getNumStages())
                {
                case 1: FilterAndFeedBack<1>(line, e, l, r, n); break;
                case 2: FilterAndFeedBack<2>(line, e, l, r, n); break;
                case 3: FilterAndFeedBack<3>(line, e, l, r, n); break;
                case 4: FilterAndFeedBack<4>(line, e, l, r, n); break;
                case 5: FilterAndFeedBack<5>(line, e, l, r, n); break;
                default: {
                    for (std::uint32_t i = 0; i < n; ++i)
                        b[i] = static_cast<double>(line[i]);
                    reconstruction_.filter(b, n);
                    const float resonance = resonance_;
                    HighPassFilter::Recursion highPass = feedbackHighPass_.Take();
                    for (std::uint32_t i = 0; i < n; ++i)
                    {
                        w[i] = std::clamp(static_cast<float>(b[i]), -1.0f, 1.0f);
                        line[i] = static_cast<float>(highPass.Tick(static_cast<double>(w[i] * resonance + e[i])));
                    }
                    feedbackHighPass_.Keep(highPass);
                    lastWet_ = w[n - 1];
                    DeEmphasise(e, w, l, r, n);
                }
                }
                delay_.Put(line, n);
            }
            else
            {
                for (std::uint32_t i = 0; i < n; ++i)
                    w[i] = Wet(e[i], a[i]);
                lastWet_ = w[n - 1];
                DeEmphasise(e, w, l, r, n);
            }
            done += n;
        }
    }

    // [audio] Empty delay line, LFO at 0 and rising (its smoother cleared), every
    // stage at the period for the LFO's centre at the current manual and depth.
    // The other filters keep their histories (see Reset).
    void Clear();
    // [audio] Clear, and every filter's history too: nothing of the past remains.
    void Reset();

    // Clock period (s) for a smoothed LFO value s (-1 to 1) and the settings.
    static double ClockPeriod(double s, float manual, float depth)
    {
        const auto swept = static_cast<float>((s + 1.0) * 0.5 + 2.0);
        const float x =
            swept * depth + ((1.0f - depth) * (kManualTop - kManualSpan * (1.0f - manual)) - kControlOffset);
        const float scaled = x * kControlScale;
        return static_cast<double>(scaled) * static_cast<double>(kSecondsPerUnit) +
               static_cast<double>(kShortestPeriod);
    }

    // For tests: the delay in seconds, the LFO output (-1 to 1) and increment,
    // and the clock itself.
    double DelaySeconds() const { return clock_.Delay(); }
    float LfoOutput() const { return lfo_.Output(); }
    float LfoIncrement() const { return lfo_.Increment(); }
    // The wet signal of the last sample, after its clamp.
    float LastWet() const { return lastWet_; }
    const bbd::BbdClock& Clock() const { return clock_; }
    const ChebyshevDownsamplingFilter& Reconstruction() const { return reconstruction_; }
    const ShelvingLowCutFilter2& Emphasis() const { return emphasis_; }
    const ShelvingLowCutFilter2& DeEmphasis() const { return deEmphasisLeft_; }
    const HighPassFilter& FeedbackHighPass() const { return feedbackHighPass_; }

private:
    // Clock period from the LFO and the settings: a control value X from 0 to about
    // 2.94, scaled to a period of 2 us (X = 0) to 25 us (X = 2.9445). The constants
    // are single-precision values; the last two are widened to double.
    static constexpr float kManualSpan = 2.9445f;
    static constexpr float kManualTop = 3.7585f;
    static constexpr float kControlOffset = 0.814f;
    static constexpr float kControlScale = 3.3961624e-1f;
    static constexpr float kSecondsPerUnit = 2.2999998691375367e-5f;
    static constexpr float kShortestPeriod = 2e-6f;

    static constexpr std::uint32_t kStretch = 64;

    // [audio] One sample through emphasis, LFO, clock and delay with its
    // feedback; returns the emphasised input e and the wet signal w.
    void Core(float x, float* e, float* w)
    {
        *e = static_cast<float>(emphasis_.Tick(static_cast<double>(x)));

        const double s = lfoSmoother_.Tick(static_cast<double>(lfo_.Step()));

        const double period = ClockPeriod(s, manual_, depth_);
        clock_.Advance(1.0 / (period * sampleRate_), static_cast<float>(period));

        const double m = static_cast<double>(static_cast<float>(clock_.Delay())) * sampleRate_;
        *w = Wet(*e, m);
        lastWet_ = *w;
    }

    // [audio] The de-emphasised sum of e and w into `left`, and the difference
    // into `right` unless it is null.
    void DeEmphasise(const float* e, const float* w, float* left, float* right, std::uint32_t n)
    {
        ShelvingLowCutFilter2::Recursion sum = deEmphasisLeft_.Take();
        if (right != nullptr)
        {
            ShelvingLowCutFilter2::Recursion difference = deEmphasisRight_.Take();
            for (std::uint32_t i = 0; i < n; ++i)
            {
                left[i] = static_cast<float>(sum.Tick(static_cast<double>(e[i] + w[i])));
                right[i] = static_cast<float>(difference.Tick(static_cast<double>(e[i] - w[i])));
            }
            deEmphasisRight_.Keep(difference);
        }
        else
        {
            for (std::uint32_t i = 0; i < n; ++i)
                left[i] = static_cast<float>(sum.Tick(static_cast<double>(e[i] + w[i])));
        }
        deEmphasisLeft_.Keep(sum);
    }

    // [audio] The delay line's reads `line` of a stretch through the
    // reconstruction filter (its `Stages` sections) and the clamp: the wet
    // signal; then the wet signal fed back with the emphasised input e
    // through the high-pass: the values to write, into `line`; and the
    // outputs, as DeEmphasise gives them. Each section's recursion, the
    // high-pass's and the de-emphases' wait on nothing of each other within
    // the loop, their states held in locals meanwhile. As Wet does, sample by
    // sample.
    template <int Stages>
    void FilterAndFeedBack(float* line, const float* e, float* left, float* right, std::uint32_t n)
    {
        if (right == nullptr)
            FilterAndFeedBack<Stages, false>(line, e, left, right, n);
        else
            FilterAndFeedBack<Stages, true>(line, e, left, right, n);
    }
    template <int Stages, bool Stereo>
    void FilterAndFeedBack(float* line, const float* e, float* left, float* right, std::uint32_t n)
    {
        Iir::DirectFormII states[Stages];
        Iir::Biquad sections[Stages];
        for (int k = 0; k < Stages; ++k)
        {
            states[k] = reconstruction_.state(k);
            sections[k] = reconstruction_[k];
        }
        HighPassFilter::Recursion highPass = feedbackHighPass_.Take();
        ShelvingLowCutFilter2::Recursion sum = deEmphasisLeft_.Take();
        ShelvingLowCutFilter2::Recursion difference = deEmphasisRight_.Take();
        const float resonance = resonance_;
        float w = lastWet_;
        for (std::uint32_t i = 0; i < n; ++i)
        {
            double y = static_cast<double>(line[i]);
            for (int k = 0; k < Stages; ++k)
                y = states[k].process(y, sections[k]);
            w = std::clamp(static_cast<float>(y), -1.0f, 1.0f);
            line[i] = static_cast<float>(highPass.Tick(static_cast<double>(w * resonance + e[i])));
            left[i] = static_cast<float>(sum.Tick(static_cast<double>(e[i] + w)));
            if constexpr (Stereo)
                right[i] = static_cast<float>(difference.Tick(static_cast<double>(e[i] - w)));
        }
        lastWet_ = w;
        for (int k = 0; k < Stages; ++k)
            reconstruction_.state(k) = states[k];
        feedbackHighPass_.Keep(highPass);
        deEmphasisLeft_.Keep(sum);
        if constexpr (Stereo)
            deEmphasisRight_.Keep(difference);
    }

    // [audio] The delay line for emphasised input e and a delay of m samples:
    // the read, band-limited and clamped (the wet signal, returned), and the
    // write of e with the fed-back wet signal.
    float Wet(float e, double m)
    {
        const auto delayed = static_cast<float>(delay_.Get(m));
        const auto filtered = static_cast<float>(reconstruction_.filter(static_cast<double>(delayed)));
        // Clamped before the feedback, so a resonance of 1 cannot grow without bound.
        const float w = std::clamp(filtered, -1.0f, 1.0f);
        const float fed = w * resonance_ + e;
        delay_.Put(static_cast<float>(feedbackHighPass_.Tick(static_cast<double>(fed))));
        return w;
    }

    bbd::BbdClock clock_;
    double sampleRate_ = 44100.0;
    float manual_ = 0.5f;
    float rate_ = 0.5f;
    float depth_ = 0.5f;
    float resonance_ = 0.5f;
    bbd::TriangleLfo lfo_;
    float lastWet_ = 0.0f;
    QmNumerics::InterpolatingDelay delay_;
    LowPassFilter lfoSmoother_;
    HighPassFilter feedbackHighPass_;
    ShelvingLowCutFilter2 emphasis_;
    ShelvingLowCutFilter2 deEmphasisLeft_;
    ShelvingLowCutFilter2 deEmphasisRight_;
    ChebyshevDownsamplingFilter reconstruction_;
};

}  // namespace vorn
