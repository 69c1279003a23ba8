// The pass-through probe: out = in × gain per channel; the right channel is
// optional (mono when the host leaves it unconnected).
#include "framework/PluginRegistration.h"
#include "framework/Ports.h"
#include "ports/ProbePassThroughPorts.h"

#include <cmath>

namespace vorn::probes::passthrough {
namespace {

using plexa::lv2_plugin::Lv2Plugin;
using plexa::lv2_plugin::RangedInputPort;
using plexa::lv2_plugin::RateLimitedOutputPort;
using passthrough_probe::ProbePassThroughPorts;

class ProbePassThrough : public Lv2Plugin, private ProbePassThroughPorts {
public:
    ProbePassThrough(double rate, const char* bundle, const LV2_Feature* const* features)
        : Lv2Plugin(rate, bundle, features, false) {}

    void ConnectPort(uint32_t port, void* data) override {
        switch (port) {
            case kInL: in[0] = static_cast<const float*>(data); break;
            case kInR: in[1] = static_cast<const float*>(data); break;
            case kOutL: out[0] = static_cast<float*>(data); break;
            case kOutR: out[1] = static_cast<float*>(data); break;
            case kGain: gain.data = static_cast<const float*>(data); break;
            case kPeak: peak.Connect(static_cast<float*>(data)); break;
            default: LogError("Invalid port id"); break;
        }
    }

    void Activate() override { peak.PrepareUpdates(sampleRate); }

    void Run(uint32_t frames) override {
        const float g = gain.GetValue();
        float p = 0;
        for (int c = 0; c < 2; ++c) {
            if (!in[c] || !out[c]) continue;
            for (uint32_t i = 0; i < frames; ++i) {
                out[c][i] = in[c][i] * g;
                p = std::fmax(p, std::fabs(out[c][i]));
            }
        }
        peak.SetValue(p, frames);
    }

private:
    const float* in[2] = {};
    float* out[2] = {};
    RangedInputPort gain{kPorts[kGain].minimum, kPorts[kGain].maximum};
    RateLimitedOutputPort peak{kPorts[kPeak].defaultValue};
};

plexa::lv2_plugin::PluginRegistration<ProbePassThrough> registration(kPlugin.uri);

}  // namespace
}  // namespace vorn::probes::passthrough
