// Stereo reverb core of the classic comb-and-all-pass structure: both inputs are
// summed and fed to eight damped feedback combs per channel, whose sum passes four
// all-passes in series; the two reverberated channels are mixed with each other and
// with the dry input. One effect-mix value sets normalised wet and dry gains; the
// effect fades in and out over 0.1 s, and in tails mode switching it out lets the
// reverberation ring on. Allocates only in its constructor; every other call is for
// the audio thread. Run it with flush-to-zero and denormals-are-zero set (it keeps no
// denormal guard of its own).
#pragma once

#include <cstdint>
#include <vector>

namespace QmNumerics {

class Freeverb
{
public:
    static constexpr int kCombs = 8;
    static constexpr int kAllPasses = 4;
    // Lengths in samples at 48 kHz, scaled to the rate with the fraction dropped.
    static constexpr std::int32_t kcDelayLengths[kCombs] = {1617, 1557, 1491, 1422, 1356, 1277, 1188, 1116};
    static constexpr std::int32_t kaDelayLengths[kAllPasses] = {225, 556, 441, 341};
    static constexpr float offsetRoom = 0.7f;
    static constexpr float scaleRoom = 0.28f;
    static constexpr float scaleDamp = 0.4f;
    static constexpr float scaleWet = 3.0f;
    static constexpr float scaleDry = 2.0f;
    static constexpr float fixedGain = 0.015f;
    // Extra samples of every right-channel delay (not scaled with the rate).
    static constexpr std::int32_t kStereoSpread = 23;

    // [instantiation] Sizes the delay lines for the rate. The effect starts switched
    // out (level 0): call setBypass(true, ...) to hear it.
    explicit Freeverb(float sampleRate);

    // [audio] 0 dry only ... 1 wet only.
    void setEffectMix(float mix);
    // [audio] 0 to 1 (limited to that range): comb feedback 0.7 ... 0.98.
    void setRoomSize(float value);
    // [audio] 0 to 1 (limited to that range): high-frequency loss in the combs.
    void setDamping(float value);
    // [audio] 0 to 1: cross-mix of the two reverberated channels.
    void setWidth(float value);
    // [audio] Frozen: the input no longer reaches the combs, which recirculate without
    // loss or damping.
    void setMode(bool frozen);
    // [audio] Recomputes gains and comb filters from the stored settings.
    void update();

    float getRoomSize() const;
    float getDamping() const;
    float getWidth() const { return width_; }
    float getMode() const { return frozen_ ? 1.0f : 0.0f; }

    // [audio] Tails mode: switching out stops feeding the reverb but lets it ring on.
    void setTails(bool tails) { tails_ = tails; }
    // [audio] on: effect in (level target 1), else out (target 0). Immediate: jump;
    // otherwise a linear ramp over 0.1 s from the current level. An unchanged target
    // leaves a ramp under way alone.
    void setBypass(bool on, bool immediate);

    // [audio] Silences the reverberation: every delay line and every comb damping
    // filter's memory is zeroed, so nothing of the old sound comes back.
    void clear();

    // [audio] One stereo sample.
    void process(float inL, float inR, float& outL, float& outR) { process(&inL, &inR, &outL, &outR, 1); }
    // [audio] `frames` stereo samples, the same numbers as one process() after
    // another. An output may be its own input, or the other channel's.
    void process(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t frames);

    // [any] Calls visit(value) for each value the reverberation carries from sample
    // to sample (delay lines and damping memories), for checks that it never holds a
    // subnormal number.
    template <class Visit>
    void VisitState(Visit&& visit) const
    {
        for (const auto* lines : {combL_, combR_})
            for (int i = 0; i < kCombs; ++i)
                for (float v : lines[i].samples)
                    visit(static_cast<double>(v));
        for (const auto* lines : {allPassL_, allPassR_})
            for (int i = 0; i < kAllPasses; ++i)
                for (float v : lines[i].samples)
                    visit(static_cast<double>(v));
        for (const auto* damps : {dampL_, dampR_})
            for (int i = 0; i < kCombs; ++i)
                visit(static_cast<double>(damps[i].y));
    }

    // Settings in effect, for owners and tests.
    float getWet1() const { return wet1_; }
    float getWet2() const { return wet2_; }
    float getDry() const { return dry_; }
    float getLevel() const { return level_; }
    std::int32_t combLength(int index) const { return combLengths_[index]; }
    std::int32_t allPassLength(int index) const { return allPassLengths_[index]; }

private:
    // A sample written now is read `delay` steps later.
    struct DelayLine
    {
        std::vector<float> samples;
        std::uint32_t write = 0;
        std::uint32_t read = 0;

        void Init(std::int32_t delay);
        // Samples before the read or the write position wraps. (The read
        // position is always one on from the write position, so within such a
        // run it is the sample after the one written.)
        std::uint32_t Run() const
        {
            const auto n = static_cast<std::uint32_t>(samples.size());
            return n - (read > write ? read : write);
        }
        // Both positions `count` (up to Run()) samples on.
        void Advance(std::uint32_t count)
        {
            const auto n = static_cast<std::uint32_t>(samples.size());
            if ((write += count) == n)
                write = 0;
            if ((read += count) == n)
                read = 0;
        }
    };

    // y = b0 x - a1 y: (1 - damping) x + damping y.
    struct OnePole
    {
        float b0 = 0.9f;
        float a1 = -0.1f;
        float y = 0.0f;
    };

    // Samples a stretch holds at most: the loops below run over one stretch
    // at a time, in which no delay line's read or write position wraps.
    static constexpr std::uint32_t kStretch = 64;

    void Init(float sampleRate);
    // [audio] `count` samples of comb input x through one channel's combs
    // (each damped feedback, then written back), their sum into `sum`.
    void RunCombs(DelayLine* lines, OnePole* damps, const float* x, float* sum, std::uint32_t count);
    // [audio] `count` samples of `signal` through one channel's all-passes, in place.
    void RunAllPasses(DelayLine* lines, float* signal, std::uint32_t count);

    std::int32_t combLengths_[kCombs];
    std::int32_t allPassLengths_[kAllPasses];
    float sampleRate_;
    float effectMix_;
    float allPassGain_;
    float inputGain_;
    float roomSize_;  // as set
    float roomSizeInEffect_;
    float damping_;  // as set
    float dampingInEffect_;
    float wet1_;
    float wet2_;
    float dry_;
    float width_;
    bool frozen_;
    bool tails_;
    DelayLine combL_[kCombs];
    DelayLine combR_[kCombs];
    OnePole dampL_[kCombs];
    OnePole dampR_[kCombs];
    DelayLine allPassL_[kAllPasses];
    DelayLine allPassR_[kAllPasses];
    float rampSampleRate_;
    float level_;  // 0 effect out ... 1 effect in
    float levelTarget_;
    float levelStep_;
    std::uint64_t rampStepsLeft_;
};

}  // namespace QmNumerics
