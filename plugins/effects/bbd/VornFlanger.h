// The flanger plug-ins: the bucket-brigade flanger model behind manual, depth,
// rate, resonance and a ramped mix, with the LFO's position on an output port.
// Mono in; the left output always, the right output (stereo URI only) when the
// host connects it, then left and right are the model's sum and difference.
// Constructed on the instantiation thread; everything else on the audio
// thread. No state, no worker.
#pragma once

#include <cstdint>
#include <iterator>

#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "plugins/effects/bbd/DryWetOutputs.h"
#include "plugins/effects/bbd/Tf2Flanger.h"
#include "plugins/effects/bbd/VornFlanger.ports.h"
#include "ports/VornFlangerStereoPorts.h"

namespace vorn {

class VornFlangerBase : public plexa::lv2_plugin::Lv2Plugin, private flanger_plugin::VornFlangerStereoPorts
{
public:
    // Indices past the URI's table are ignored.
    void ConnectPort(uint32_t port, void* data) override;
    // Reads no port (hosts may connect them afterwards): the next block applies
    // the controls without ramps and restarts the LFO, clock and delay.
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}

protected:
    // [instantiation] The model at the host rate, with the ports' defaults;
    // `portCount` ports of the table belong to the URI.
    VornFlangerBase(double sampleRate, const char* bundlePath, const LV2_Feature* const* features,
                    std::uint32_t portCount);

private:
    // [audio] Manual, resonance, mix, rate, depth; the mix ramped (or, right
    // after activation, set at once).
    void UpdateControls(bool atOnce);

    const std::uint32_t portCount_;
    plexa::lv2_plugin::RangedInputPort manual_{flanger_ports::kPorts[kManual]};
    plexa::lv2_plugin::RangedInputPort depth_{flanger_ports::kPorts[kDepth]};
    plexa::lv2_plugin::RangedInputPort rate_{flanger_ports::kPorts[kRate]};
    plexa::lv2_plugin::RangedInputPort resonance_{flanger_ports::kPorts[kResonance]};
    float* lfo_ = nullptr;
    bbd::DryWetOutputs outputs_;
    Tf2Flanger flanger_;
    bool activated_ = true;
};

class VornFlanger : public VornFlangerBase
{
public:
    static constexpr const char* URI = flanger_ports::kMono.uri;

    VornFlanger(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : VornFlangerBase(sampleRate, bundlePath, features, flanger_ports::kMonoPortCount)
    {}
};

class VornFlangerStereo : public VornFlangerBase
{
public:
    static constexpr const char* URI = flanger_ports::kPlugin.uri;

    VornFlangerStereo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : VornFlangerBase(sampleRate, bundlePath, features, std::size(flanger_ports::kPorts))
    {}
};

}  // namespace vorn
