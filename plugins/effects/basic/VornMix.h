// The mix: two mono inputs, each with a trim in dB, a polarity switch and a
// pan position, summed into a stereo output. Each of the four channel gains
// moves along its own 0.1 s linear ramp; after activation the first block
// starts at the settings, without a fade-in. Both input samples are read
// before either output is written, so the host may run it in place. Audio
// thread only after construction; no state, no worker.
#pragma once

#include <cstdint>

#include "dsp/LinearRamp.h"
#include "framework/Ports.h"
#include "ports/VornMixBase.h"

class VornMix : public mix_plugin::VornMixBase
{
public:
    static constexpr const char* URI = vorn::mix_ports::kPlugin.uri;

    // Left and right gain of one input.
    struct ChannelGains
    {
        float left;
        float right;
    };

    // [any] The gains of an input at trim gain `trim` (linear), pan `pan`
    // (-1 left to 1 right) and polarity sign: a centred input keeps its whole
    // trim on both sides, panning attenuates only the far side.
    static ChannelGains Gains(float trim, float pan, bool inverted);

    // [instantiation]
    VornMix(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}

    // [audio] Control update, then the block.
    virtual void Mix(uint32_t frames);

private:
    ChannelGains InputGains(plexa::lv2_plugin::RangedInputPort& trim, plexa::lv2_plugin::RangedInputPort& pan,
                            plexa::lv2_plugin::RangedInputPort& polarity);

    vorn::LinearRamp l1_;
    vorn::LinearRamp r1_;
    vorn::LinearRamp l2_;
    vorn::LinearRamp r2_;
    // Set by Activate: the next block jumps to the settings instead of ramping.
    bool jumpToSettings_ = true;
};
