// Cost of the graphic equaliser's Run per sample: every band set and resting
// (the 21 sections alone), and with one band ramping all the time (its
// coefficients redesigned on every sample).
#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/equalisers/VornGraphicEq.h"

namespace {

using namespace vorn::plugin_bench;

void BM_GraphicEq(benchmark::State& state)
{
    const bool ramping = state.range(0) != 0;
    Urids urids;
    VornGraphicEq plugin(kRate, "/tmp", urids.Features());
    Rig rig(vorn::graphiceq_ports::kPorts, 48000, Plucks);
    const char* bands[] = {"band_1", "band_2", "band_3", "band_4", "band_5", "band_6", "band_7"};
    for (int i = 0; i < 7; ++i)
        rig.Set(bands[i], static_cast<float>(i * 4 - 12));
    // As the host runs it.
    const vorn::ScopedFlushDenormals flushDenormals;
    rig.Run(state, plugin, [&](std::uint64_t block) {
        if (ramping && block % 25 == 0)
            rig.Set("band_4", block % 50 ? -15.0f : 15.0f);
    });
}
BENCHMARK(BM_GraphicEq)->ArgName("ramping")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
