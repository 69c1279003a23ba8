// The reverb: a thin shell around the comb-and-all-pass reverb core. Five
// controls reach the core when they move (mix, room size and damping kept to
// 0 to 1), one core tick per stereo sample. The enable switch fades the effect
// in and out over 0.1 s; with tails on, switching out stops feeding the
// reverb but lets what it holds ring on. Audio thread only after
// construction; no state, no worker.
#pragma once

#include <cstdint>

#include "dsp/Freeverb.h"
#include "dsp/LinearRamp.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "plugins/effects/reverb/VornFreeverb.ports.h"
#include "ports/VornFreeverbPorts.h"

namespace vorn {

class VornFreeverb : public plexa::lv2_plugin::Lv2Plugin, private freeverb_plugin::VornFreeverbPorts
{
public:
    static constexpr const char* URI = freeverb_ports::kPlugin.uri;

    // [instantiation] The core, sized for the host rate.
    VornFreeverb(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // Indices beyond the table are ignored.
    void ConnectPort(uint32_t port, void* data) override;
    // [instantiation] Empties the reverb. Every control is applied by the next
    // block (hosts may connect them after activating), the enable switch
    // there without a fade.
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}

    const QmNumerics::Freeverb& Core() const { return core_; }

private:
    using RangedInputPort = plexa::lv2_plugin::RangedInputPort;

    // [audio] All controls at once (after activation), or what moved.
    void ApplyAll();
    void ApplyChanges();
    bool AllControlsConnected() const;
    void Process(uint32_t frames);

    RangedInputPort enable_{freeverb_ports::kPorts[kEnable]};
    RangedInputPort mix_{freeverb_ports::kPorts[kMix]};
    // The mix glides to a new setting over 0.1 s, taken every kMixStepFrames.
    static constexpr uint32_t kMixStepFrames = 16;
    vorn::LinearRamp mixRamp_;
    RangedInputPort roomSize_{freeverb_ports::kPorts[kRoomSize]};
    RangedInputPort damping_{freeverb_ports::kPorts[kDamping]};
    RangedInputPort tails_{freeverb_ports::kPorts[kTails]};
    const float* inL_ = nullptr;
    const float* inR_ = nullptr;
    float* outL_ = nullptr;
    float* outR_ = nullptr;

    bool enabled_ = true;
    bool controlsPending_ = true;
    QmNumerics::Freeverb core_;
};

}  // namespace vorn
