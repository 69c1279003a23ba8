// Cost of the three-band equaliser's Run per sample (per frame in stereo):
// knobs resting off centre, and one knob moving every 25 blocks (a redesign
// and, 0.1 s after the last move, one curve computed).
#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/equalisers/Vorn3BandEq.h"

namespace {

using namespace vorn::plugin_bench;

template <class Plugin>
void RunThreeBand(benchmark::State& state, std::span<const vorn::portgen::Port> ports)
{
    const bool moving = state.range(0) != 0;
    Urids urids;
    Plugin plugin(kRate, "/tmp", urids.Features());
    Rig rig(ports, 48000, Plucks);
    rig.Set("bass", 7.0f);
    rig.Set("mid", 3.0f);
    rig.Set("treble", 6.0f);
    // As the host runs it.
    const vorn::ScopedFlushDenormals flushDenormals;
    rig.Run(state, plugin, [&](std::uint64_t block) {
        if (moving && block % 25 == 0)
            rig.Set("mid", block % 50 ? 3.0f : 8.0f);
    });
}

void BM_ThreeBandMono(benchmark::State& state)
{
    RunThreeBand<vorn::Vorn3BandEq>(
        state, std::span(vorn::three_band_eq_ports::kPorts).first(vorn::three_band_eq_ports::kMonoPortCount));
}
void BM_ThreeBandStereo(benchmark::State& state)
{
    RunThreeBand<vorn::Vorn3BandEqStereo>(state, vorn::three_band_eq_ports::kPorts);
}
BENCHMARK(BM_ThreeBandMono)->ArgName("moving")->Arg(0)->Arg(1);
BENCHMARK(BM_ThreeBandStereo)->ArgName("moving")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
