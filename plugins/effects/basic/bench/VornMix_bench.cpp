// Cost of the mix's Run per sample (two inputs, stereo out): settled and
// always ramping (a pan moves every 0.1 s).
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/basic/VornMix.h"

namespace {

using namespace vorn::plugin_bench;

void BM_Mix(benchmark::State& state)
{
    const bool ramping = state.range(0) != 0;
    Urids urids;
    VornMix plugin(kRate, "/tmp", urids.Features());
    Rig rig(vorn::mix_ports::kPorts, 48000, Plucks);
    rig.Set("trim_1", -3.0f);
    rig.Set("pan_1", -0.5f);
    rig.Set("pan_2", 0.5f);
    rig.Run(state, plugin, [&](std::uint64_t block) {
        if (ramping && block % 75 == 0)
            rig.Set("pan_1", block % 150 ? -0.5f : 0.5f);
    });
}
BENCHMARK(BM_Mix)->ArgName("ramping")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
