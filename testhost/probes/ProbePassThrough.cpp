// The pass-through probe: out = in × gain per channel; the right channel is
// optional (mono when the host leaves it unconnected). Its ports, ConnectPort
// and Activate come from the generated base.
#include "framework/PluginRegistration.h"
#include "ports/ProbePassThroughBase.h"

#include <cmath>

namespace vorn::probes::passthrough {
namespace {

class ProbePassThrough : public passthrough_probe::ProbePassThroughBase
{
public:
    static constexpr const char* URI = kPlugin.uri;

    using ProbePassThroughBase::ProbePassThroughBase;

    void Run(uint32_t frames) override
    {
        const float g = gain.GetValue();
        const float* in[2] = {inL, inR};
        float* out[2] = {outL, outR};
        float p = 0;
        for (int c = 0; c < 2; ++c)
        {
            if (!in[c] || !out[c])
                continue;
            for (uint32_t i = 0; i < frames; ++i)
            {
                out[c][i] = in[c][i] * g;
                p = std::fmax(p, std::fabs(out[c][i]));
            }
        }
        peak.SetValue(p, frames);
        if (inL && outL)
            vu.Measure(outL, inR && outR ? outR : nullptr, 1.0f, frames);
        else
            vu.Show();
    }
};

}  // namespace
}  // namespace vorn::probes::passthrough

VORN_REGISTER_PLUGIN(vorn::probes::passthrough::ProbePassThrough);
