// Cost of the parametric equaliser's Run per sample (per frame in stereo):
// every section engaged, mono and stereo.
#include <span>

#include "plugins/bench/PluginBench.h"
#include "plugins/effects/equalisers/VornParametricEq.h"

namespace {

using namespace vorn::plugin_bench;
namespace ports = vorn::parametric_eq_ports;

template <class Plugin>
void RunEq(benchmark::State& state, std::span<const vorn::portgen::Port> table)
{
    // Declared before the plug-in, which is given its features, so that it is destroyed after it.
    Urids urids;
    Plugin plugin(kRate, "/tmp", urids.Features());
    Rig rig(table, 48000, Plucks);
    // The cuts leave the ends of their ranges, where they are off, and the four gains leave 0 dB,
    // so every section has work to do. The high cut is in kHz.
    rig.Set("low_cut", 80.0f);
    rig.Set("high_cut", 12.0f);
    rig.Set("low_shelf_gain", 3.0f);
    rig.Set("high_shelf_gain", -4.0f);
    rig.Set("band1_gain", 6.0f);
    rig.Set("band2_gain", -5.0f);
    rig.Run(state, plugin);
}

void BM_ParametricEqMono(benchmark::State& state)
{
    // The first 17 ports leave out in_r and out_r, which end the table.
    RunEq<vorn::VornParametricEq>(state, std::span(ports::kPorts).first(ports::kMonoPortCount));
}
void BM_ParametricEqStereo(benchmark::State& state)
{
    RunEq<vorn::VornParametricEqStereo>(state, ports::kPorts);
}
BENCHMARK(BM_ParametricEqMono);
BENCHMARK(BM_ParametricEqStereo);

}  // namespace

BENCHMARK_MAIN();
