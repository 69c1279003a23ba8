// The phaser: four first-order all-pass stages in series, all with one break
// frequency that a triangle LFO sweeps between about 483 Hz and 1241 Hz, with
// a fixed -7 dB of feedback around the chain. Half the chain's output plus
// half its input makes the moving notches; the depth (ramped over 0.1 s)
// mixes that with the dry signal. Audio thread only after construction; no
// state, no worker.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/LinearRamp.h"
#include "ports/VornPhaserBase.h"

class VornPhaser : public phaser_plugin::VornPhaserBase
{
public:
    static constexpr const char* URI = vorn::phaser_ports::kPlugin.uri;

    // Feedback around the chain: -(10^(-7/20)), -7 dB inverted.
    static constexpr float kFeedback = -0.4466836f;
    // Scales the LFO's frequency curve into the sweep: 1 + sqrt(2).
    static constexpr float kFrequencyScale = 2.4142134f;
    static constexpr int kStages = 4;

    // [instantiation]
    VornPhaser(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // [instantiation] Restarts the LFO at the bottom of its sweep and clears
    // the stages and the feedback. The depth is read in the next block (hosts
    // may connect it after activating) and jumps there.
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}

    // [any] The break frequency in Hz at triangle position t (0 to 1).
    static float BreakFrequency(float t);

private:
    struct AllPass
    {
        float a = 0.0f;  // coefficient
        float z = 0.0f;  // one-sample state
    };

    // Frames whose coefficients are worked out together, ahead of the audio.
    static constexpr uint32_t kChunk = 64;
    void Process(uint32_t frames);
    // [audio] The next n (up to kChunk) samples' all-pass coefficient, the LFO
    // moving on by as many steps.
    void Coefficients(uint32_t n, float* a);
    void ClearDsp();

    vorn::LinearRamp depthRamp_;
    std::array<AllPass, kStages> stages_{};
    float lfoSampleRate_;
    float phase_ = 0.0f;  // 0 to 1
    float increment_;     // cycles per sample
    float coefficientSampleRate_;
    float wetGain_ = 1.0f;
    float feedbackState_ = 0.0f;  // the last mixed output
    bool depthPending_ = true;
    // The tangent from its series (the sweep's angles are small at this rate).
    bool tanSeries_;
};
