// Cost of the reverb's Run per stereo frame: effect in, and switched out with
// tails (the core still runs its combs).
#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/reverb/VornFreeverb.h"

namespace {

using namespace vorn::plugin_bench;

void BM_Freeverb(benchmark::State& state)
{
    Urids urids;
    vorn::VornFreeverb plugin(kRate, "/tmp", urids.Features());
    Rig rig(vorn::freeverb_ports::kPorts, 48000, Plucks);
    rig.Set("enable", static_cast<float>(state.range(0)));
    rig.Set("room_size", 0.7f);
    // As the host runs it: a tail decaying into silence must not cost more.
    const vorn::ScopedFlushDenormals flushDenormals;
    rig.Run(state, plugin);
}
BENCHMARK(BM_Freeverb)->ArgName("enable")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
