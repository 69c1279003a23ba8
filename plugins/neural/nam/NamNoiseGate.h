// The neural amp modeller's noise gate: a trigger that follows the level of
// each input channel and gives, per sample, a gain between 0 and 1, and a gain
// block that can apply such gains. The trigger's level is 20 log10 of the
// smoothed mean square, twice the signal's RMS level in dB; thresholds are on
// that scale. The gate opens at no more than 120 dB per open time and closes
// at no more than 120 dB per close time, halving the remaining distance to its
// target each sample; fully closed (-120 dB) is silence.
//
// Everything runs on one thread (the audio thread). Process resizes buffers
// only when the channel or frame count changes; a size within what was
// prepared before does not allocate.
#pragma once

#include <cstddef>
#include <vector>

namespace dsp {

// Blocks with per-channel output buffers.
class NamDSP
{
public:
    virtual ~NamDSP() = default;

    // Returns the output pointers, one per channel.
    virtual float** Process(float** inputs, size_t numChannels, size_t numFrames) = 0;

    // [any, not while processing] Sizes the buffers ahead of the audio path.
    void PrepareBuffers(size_t numChannels, size_t numFrames) { _PrepareBuffers(numChannels, numFrames); }

protected:
    virtual void _PrepareBuffers(size_t numChannels, size_t numFrames);
    size_t ChannelCount() const { return outputs_.size(); }
    size_t FrameCount() const { return outputs_.empty() ? 0 : outputs_[0].size(); }

    std::vector<std::vector<float>> outputs_;
    std::vector<float*> outputPointers_;
};

namespace noise_gate {

class Gain;

class Trigger : public NamDSP
{
public:
    // Parameters: assign them (and the sample rate), then call Reset().
    double time = 0.05;        // seconds for the smoothed level to halve without input
    double threshold = -60.0;  // level units (twice dB)
    double ratio = 1.5;        // reduction per level unit squared below the threshold
    double openTime = 0.002;   // seconds for 120 dB of opening
    double holdTime = 0.05;    // seconds below the threshold before closing starts
    double closeTime = 0.05;   // seconds for 120 dB of closing
    double sampleRate = 0.0;

    static constexpr double kClosedDb = -120.0;
    static constexpr double kMinLevel = 1e-12;
    static constexpr double kMaxLevel = 1000.0;
    // A reduction this small (dB) counts as fully open: its gain rounds to 1 in float.
    static constexpr double kOpenDb = 1e-7;
    // Relative distance from a boundary level beyond which a level comparison
    // decides as surely as one in dB (about 1e-8 dB).
    static constexpr double kLevelMargin = 1e-9;

    // Every channel closed (-120 dB), moving, at the lowest level, nothing held.
    // The gain outputs keep their contents.
    void Reset();
    // As Reset, but every channel open (0 dB): a gate switched on closes at its
    // own pace instead of cutting the signal at once.
    void ResetOpen();

    // Computes the gains (GainOutputs()[channel][sample]), hands them to the
    // listeners and copies the inputs to the outputs unchanged.
    float** Process(float** inputs, size_t numChannels, size_t numFrames) override;

    // The block that reads this trigger's gains (not owned).
    void AddListener(Gain* gain) { listeners_.push_back(gain); }

    const std::vector<std::vector<float>>& GainOutputs() const { return gainOutputs_; }
    double LastGainReductionDb(size_t channel) const { return lastGainReduction_[channel]; }
    bool Holding(size_t channel) const { return state_[channel] == kHolding; }

protected:
    void _PrepareBuffers(size_t numChannels, size_t numFrames) override;

private:
    enum State : int
    {
        kMoving = 0,
        kHolding = 1
    };

    std::vector<int> state_;
    std::vector<double> level_;  // smoothed mean square
    std::vector<std::vector<float>> gainOutputs_;
    std::vector<double> lastGainReduction_;  // dB: 0 open, -120 closed
    std::vector<double> timeHeld_;           // seconds below the threshold while holding
    std::vector<Gain*> listeners_;
};

// Multiplies its input by a trigger's gains, channel by channel and sample by
// sample. Throws std::runtime_error when the counts differ from the trigger's
// last block.
class Gain : public NamDSP
{
public:
    float** Process(float** inputs, size_t numChannels, size_t numFrames) override;

    // Set by the trigger each time it runs.
    void SetGainSource(const std::vector<std::vector<float>>* source) { gainSource_ = source; }

private:
    const std::vector<std::vector<float>>* gainSource_ = nullptr;
};

}  // namespace noise_gate
}  // namespace dsp
