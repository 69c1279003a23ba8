// Cost of the flangers' Run per sample, mono and stereo, at 48 and 192 kHz,
// with manual 0 and depth 0 (the shortest delay: the clock ticks about ten
// times a sample at 48 kHz) and with a full-depth sweep at half resonance.
#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/bbd/VornFlanger.h"

namespace {

using namespace vorn::plugin_bench;

template <class Plugin>
void RunFlanger(benchmark::State& state, std::span<const vorn::portgen::Port> ports)
{
    const bool shortest = state.range(0) != 0;
    const auto rate = static_cast<double>(state.range(1));
    Urids urids;
    Plugin plugin(rate, "/tmp", urids.Features());
    Rig rig(ports, 48000, Plucks);
    rig.Set("manual", 0.0f);
    rig.Set("depth", shortest ? 0.0f : 1.0f);
    rig.Set("rate", 0.5f);
    rig.Set("resonance", 0.5f);
    rig.Set("mix", 1.0f);
    const vorn::ScopedFlushDenormals flushDenormals;
    rig.Run(state, plugin);
}

void BM_FlangerMono(benchmark::State& state)
{
    RunFlanger<vorn::VornFlanger>(state, vorn::flanger_ports::kMonoTable.ports);
}
void BM_FlangerStereo(benchmark::State& state)
{
    RunFlanger<vorn::VornFlangerStereo>(state, vorn::flanger_ports::kPorts);
}
BENCHMARK(BM_FlangerMono)->ArgNames({"shortest", "rate"})->ArgsProduct({{1, 0}, {48000, 192000}});
BENCHMARK(BM_FlangerStereo)->ArgNames({"shortest", "rate"})->ArgsProduct({{1, 0}, {48000, 192000}});

}  // namespace

BENCHMARK_MAIN();
