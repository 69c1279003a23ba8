// Cost of the chorus's Run per sample at full depth, with only the left output
// and with both, at 48 and 192 kHz (the clock ticks up to seven times a sample
// at 48 kHz, under twice at 192 kHz).
#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/bbd/VornChorus.h"

namespace {

using namespace vorn::plugin_bench;

void BM_Chorus(benchmark::State& state)
{
    const bool stereo = state.range(0) != 0;
    const auto rate = static_cast<double>(state.range(1));
    Urids urids;
    vorn::VornChorus plugin(rate, "/tmp", urids.Features());
    Rig rig(vorn::chorus_ports::kPorts, 48000, Plucks);
    rig.Set("rate", 0.5f);
    rig.Set("depth", 1.0f);
    rig.Set("mix", 1.0f);
    const vorn::ScopedFlushDenormals flushDenormals;
    // The rig connects every port; the mono case unplugs the right output before each block.
    rig.Run(state, plugin, [&](std::uint64_t) {
        if (!stereo)
            plugin.ConnectPort(5, nullptr);
    });
}
BENCHMARK(BM_Chorus)->ArgNames({"stereo", "rate"})->ArgsProduct({{0, 1}, {48000, 192000}});

}  // namespace

BENCHMARK_MAIN();
