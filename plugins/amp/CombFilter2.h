// The cabinet simulator's comb filter: the signal mixed with a copy of itself
// delayed by half a period of a chosen frequency, so that the first notch falls
// on that frequency:
//   y(n) = (1 - d/2) x(n - Dd) + (d/2) x(n - D - Dd),  D = rate / (2 f),
// with depth d in 0..1 and Dd a delay of the direct path that is non-zero only
// for short comb delays. The fractional part of D comes from a 24-tap
// Hann-windowed sinc interpolator whose taps change only with the controls.
// SetSampleRate allocates (instantiation thread); everything else runs on the
// audio thread and allocates nothing.
#pragma once

#include <cstdint>

#include "dsp/Crossfade.h"
#include "framework/Ports.h"

namespace vorn {

class CombFilter
{
public:
    static constexpr int kTaps = 24;
    // The interpolator's own delay at fraction 0: its centre tap.
    static constexpr int kCentreTap = 12;
    static constexpr int kInterpolatorDelay = kTaps - 1 - kCentreTap;  // 11 samples

    // The controls' ranges come from their ports' table entries.
    CombFilter(const portgen::Port& depth, const portgen::Port& frequency);
    ~CombFilter();
    CombFilter(const CombFilter&) = delete;
    CombFilter& operator=(const CombFilter&) = delete;

    // [instantiation] Window and delay-line sizes for the rate; a line whose size
    // does not change keeps its buffer and position.
    void SetSampleRate(double sampleRate);

    // Host control ports of the depth and the first-notch frequency (Hz).
    void ConnectDepth(const float* port) { depth_.data = port; }
    void ConnectFrequency(const float* port) { frequency_.data = port; }

    // [audio] Reads both controls; when either changed (after clamping), redesigns
    // and returns true. With `fade`, the design as it was keeps sounding beside
    // the new one and the output crossfades to it (about 10 ms), so a move of
    // either control does not click.
    bool UpdateControls(bool fade = false);

    // [audio] Delays, gains and taps for a frequency (Hz, within the control range)
    // and a depth (0..1).
    void UpdateFilter(float frequencyHz, float depth);

    // [audio] Clears the interpolator's history; delay lines and design stay.
    void Reset();
    // [audio] Clears the delay lines too: nothing of the past comes out again.
    void Clear();

    // [any] Calls visit(value) for each sample the comb carries from sample to
    // sample (both delay lines and the interpolator's history), for checks that it
    // never holds a subnormal number.
    template <class Visit>
    void VisitState(Visit&& visit) const
    {
        for (const DelayLine* line : {&direct_, &comb_})
            for (std::uint32_t i = 0; line->buffer && i <= line->mask; ++i)
                visit(static_cast<double>(line->buffer[i]));
        for (float h : history_)
            visit(static_cast<double>(h));
    }

    // [audio] One sample.
    float Tick(float x)
    {
        const float direct = direct_.Push(x);
        const float delayed = comb_.Push(x);
        if (fade_.Active())
            return Faded(direct, delayed);
        const float conv = Interpolate(kernel_, Remember(history_, historyPosition_, delayed));
        return static_cast<float>(static_cast<double>(direct) * directGain_ + static_cast<double>(conv));
    }

    // [any] |directGain + combGain e^(j D theta)|, theta = 2 pi f / rate: the comb
    // with an ideal fractional delay.
    double GetFrequencyResponse(float frequencyHz) const;

    float Delay() const { return delay_; }
    std::uint32_t DirectDelay() const { return direct_.delay; }
    std::uint32_t CombDelay() const { return comb_.delay; }
    std::uint32_t DirectLength() const { return direct_.mask + 1; }
    std::uint32_t CombLength() const { return comb_.mask + 1; }
    double DirectGain() const { return directGain_; }
    double CombGain() const { return combGain_; }
    const float* Kernel() const { return kernel_; }
    float LastDepth() const { return depth_.lastValue; }
    float LastFrequency() const { return frequency_.lastValue; }

private:
    // A power-of-two ring: Push writes one sample and returns the one `delay`
    // samples older (the sample itself for a delay of 0).
    struct DelayLine
    {
        float* buffer = nullptr;
        std::uint32_t mask = 0;
        std::uint32_t position = 0;
        std::uint32_t delay = 1;

        float Push(float x)
        {
            position = (position - 1) & mask;
            buffer[position] = x;
            return buffer[(position + delay) & mask];
        }
        void Resize(std::uint32_t length);
        void Free();
    };

    // Appends a delayed sample to an interpolator history; returns the last 24
    // delayed samples, oldest first.
    static const float* Remember(float* history, std::uint64_t& position, float delayed)
    {
        if (position > kTaps - 1)
            position = 0;
        history[position] = delayed;
        history[position + kTaps] = delayed;
        ++position;
        return history + position;
    }
    static float Interpolate(const float* kernel, const float* h)
    {
        float lanes[8];
        for (int j = 0; j < 8; ++j)
            lanes[j] = kernel[j] * h[j];
        for (int j = 0; j < 8; ++j)
            lanes[j] += kernel[8 + j] * h[8 + j];
        for (int j = 0; j < 8; ++j)
            lanes[j] += kernel[16 + j] * h[16 + j];
        return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    }
    // [audio] One sample while the old design fades out.
    float Faded(float direct, float delayed);

    plexa::lv2_plugin::RangedInputPort depth_;
    plexa::lv2_plugin::RangedInputPort frequency_;
    DelayLine direct_;
    DelayLine comb_;
    double directGain_ = 0.0;
    double combGain_ = 0.0;
    double sampleRate_ = 0.0;
    double sampleTime_ = 0.0;
    alignas(32) float history_[2 * kTaps] = {};
    alignas(32) float kernel_[kTaps] = {};
    float window_[kTaps] = {};
    std::uint64_t historyPosition_ = 0;
    float delay_ = 0.0f;  // samples

    // The design as it was, while it fades out: its delays read the same lines.
    struct OldDesign
    {
        std::uint32_t directDelay = 0;
        std::uint32_t combDelay = 0;
        double directGain = 0.0;
        alignas(32) float history[2 * kTaps] = {};
        alignas(32) float kernel[kTaps] = {};
        std::uint64_t historyPosition = 0;
    };
    OldDesign old_;
    Crossfade fade_;
};

}  // namespace vorn
