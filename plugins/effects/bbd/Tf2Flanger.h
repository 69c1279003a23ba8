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
    // the wet signal.
    float Tick(float x);
    // [audio] Left: de-emphasised sum; right: de-emphasised difference.
    void Tick(float x, float* left, float* right);

    // [audio] Empty delay line, LFO at 0 and rising (its smoother cleared), every
    // stage at the period for the LFO's centre at the current manual and depth.
    // The other filters keep their histories (see Reset).
    void Clear();
    // [audio] Clear, and every filter's history too: nothing of the past remains.
    void Reset();

    // Clock period (s) for a smoothed LFO value s (-1 to 1) and the settings.
    static double ClockPeriod(double s, float manual, float depth);

    // For tests: the delay in seconds, the LFO output (-1 to 1) and increment,
    // and the clock itself.
    double DelaySeconds() const { return clock_.Delay(); }
    float LfoOutput() const { return lfo_.Output(); }
    float LfoIncrement() const { return lfo_.Increment(); }
    // The wet signal of the last sample, after its clamp.
    float LastWet() const { return lastWet_; }
    const bbd::BbdClock<double>& Clock() const { return clock_; }
    const ChebyshevDownsamplingFilter& Reconstruction() const { return reconstruction_; }
    const ShelvingLowCutFilter2& Emphasis() const { return emphasis_; }
    const ShelvingLowCutFilter2& DeEmphasis() const { return deEmphasisLeft_; }
    const HighPassFilter& FeedbackHighPass() const { return feedbackHighPass_; }

private:
    // [audio] One sample through emphasis, LFO, clock and delay with its
    // feedback; returns the emphasised input e and the wet signal w.
    void Core(float x, float* e, float* w);

    bbd::BbdClock<double> clock_;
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
