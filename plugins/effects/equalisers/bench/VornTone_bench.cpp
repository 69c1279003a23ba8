// Cost of the tone control's Run per sample (per frame in stereo): the knob
// resting on the bass side, and moving every 25 blocks (a redesign and, 0.1 s
// after the last move, one curve computed).
#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/equalisers/VornTone.h"

namespace {

using namespace vorn::plugin_bench;

template <class Plugin>
void RunTone(benchmark::State& state, std::span<const vorn::portgen::Port> ports)
{
    const bool moving = state.range(0) != 0;
    Urids urids;
    Plugin plugin(kRate, "/tmp", urids.Features());
    Rig rig(ports, 48000, Plucks);
    rig.Set("tone", -0.4f);
    // As the host runs it.
    const vorn::ScopedFlushDenormals flushDenormals;
    rig.Run(state, plugin, [&](std::uint64_t block) {
        if (moving && block % 25 == 0)
            rig.Set("tone", block % 50 ? -0.4f : 0.6f);
    });
}

void BM_ToneMono(benchmark::State& state)
{
    RunTone<VornTone>(state, std::span(vorn::tone_ports::kPorts).first(vorn::tone_ports::kMonoPortCount));
}
void BM_ToneStereo(benchmark::State& state)
{
    RunTone<VornToneStereo>(state, vorn::tone_ports::kPorts);
}
BENCHMARK(BM_ToneMono)->ArgName("moving")->Arg(0)->Arg(1);
BENCHMARK(BM_ToneStereo)->ArgName("moving")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
