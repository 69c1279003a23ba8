// Cost of the tremolo's Run per sample (per frame in stereo) at depth 0.5, in
// normal and harmonic mode, mono and stereo.
#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/modulation/VornTremolo.h"

namespace {

using namespace vorn::plugin_bench;

template <class Plugin>
void RunTremolo(benchmark::State& state, std::span<const vorn::portgen::Port> ports)
{
    Urids urids;
    Plugin plugin(kRate, "/tmp", urids.Features());
    Rig rig(ports, 48000, Plucks);
    rig.Set("rate", 5.0f);
    rig.Set("depth", 0.5f);
    rig.Set("shape", 0.4f);
    rig.Set("harmonic", static_cast<float>(state.range(0)));
    // As the host runs it.
    const vorn::ScopedFlushDenormals flushDenormals;
    rig.Run(state, plugin);
}

void BM_TremoloMono(benchmark::State& state)
{
    RunTremolo<VornTremoloMono>(state, vorn::tremolo_ports::kMonoPorts);
}
void BM_TremoloStereo(benchmark::State& state)
{
    RunTremolo<VornTremolo>(state, vorn::tremolo_ports::kPorts);
}
BENCHMARK(BM_TremoloMono)->ArgName("harmonic")->Arg(0)->Arg(1);
BENCHMARK(BM_TremoloStereo)->ArgName("harmonic")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
