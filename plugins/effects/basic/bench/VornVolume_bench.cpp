// Cost of the volume's Run per sample: settled (one multiply per sample) and
// always ramping (the control moves every 0.1 s).
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/basic/VornVolume.h"

namespace {

using namespace vorn::plugin_bench;

void BM_Volume(benchmark::State& state)
{
    const bool ramping = state.range(0) != 0;
    Urids urids;
    VornVolume plugin(kRate, "/tmp", urids.Features());
    Rig rig(vorn::volume_ports::kPorts, 48000, Plucks);
    rig.Set("volume", -6.0f);
    rig.Run(state, plugin, [&](std::uint64_t block) {
        if (ramping && block % 75 == 0)
            rig.Set("volume", block % 150 ? -6.0f : 3.0f);
    });
}
BENCHMARK(BM_Volume)->ArgName("ramping")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
