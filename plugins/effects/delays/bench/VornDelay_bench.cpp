// Cost of the delay's Run per sample: 500 ms with feedback, and 3 s (the line
// grown beyond its activated length).
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/delays/VornDelay.h"

namespace {

using namespace vorn::plugin_bench;

void BM_Delay(benchmark::State& state)
{
    Urids urids;
    vorn::VornDelay plugin(kRate, "/tmp", urids.Features());
    Rig rig(vorn::delay_ports::kPorts, 48000, Plucks);
    rig.Set("delay", static_cast<float>(state.range(0)));
    rig.Set("level", 60.0f);
    rig.Set("feedback", 50.0f);
    rig.Run(state, plugin);
}
BENCHMARK(BM_Delay)->ArgName("ms")->Arg(500)->Arg(3000);

}  // namespace

BENCHMARK_MAIN();
