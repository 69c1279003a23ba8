// Cost of the phaser's Run per sample at full depth (one tangent per sample).
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/modulation/VornPhaser.h"

namespace {

using namespace vorn::plugin_bench;

void BM_Phaser(benchmark::State& state)
{
    Urids urids;
    VornPhaser plugin(kRate, "/tmp", urids.Features());
    Rig rig(vorn::phaser_ports::kPorts, 48000, Plucks);
    rig.Set("rate", 1.0f);
    rig.Set("depth", 1.0f);
    rig.Run(state, plugin);
}
BENCHMARK(BM_Phaser);

}  // namespace

BENCHMARK_MAIN();
