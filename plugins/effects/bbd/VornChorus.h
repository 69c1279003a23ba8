// The chorus plug-in: the bucket-brigade chorus model behind rate, depth and a
// ramped mix. Mono in; the left output always, the right output when the host
// connects it (then left and right are the model's sum and difference),
// decided afresh in every block. Constructed on the instantiation thread;
// everything else on the audio thread. No state, no worker.
#pragma once

#include <cstdint>

#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "plugins/effects/bbd/Ce2Chorus.h"
#include "plugins/effects/bbd/DryWetOutputs.h"
#include "plugins/effects/bbd/VornChorus.ports.h"
#include "ports/VornChorusPorts.h"

namespace vorn {

class VornChorus : public plexa::lv2_plugin::Lv2Plugin, private chorus_plugin::VornChorusPorts
{
public:
    static constexpr const char* URI = chorus_ports::kPlugin.uri;

    // [instantiation] The model at the host rate, with the ports' defaults.
    VornChorus(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // Indices past the table are ignored.
    void ConnectPort(uint32_t port, void* data) override;
    // Reads no port (hosts may connect them afterwards): the next block applies
    // the controls without ramps and starts from a cleared model.
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}

private:
    // [audio] Rate and depth as set; the mix ramped (or, right after
    // activation, set at once).
    void UpdateControls(bool atOnce);

    plexa::lv2_plugin::RangedInputPort rate_{chorus_ports::kPorts[kRate]};
    plexa::lv2_plugin::RangedInputPort depth_{chorus_ports::kPorts[kDepth]};
    bbd::DryWetOutputs outputs_;
    Ce2Chorus chorus_;
    bool activated_ = true;
};

}  // namespace vorn
