// Cost of the noise gate's Run per sample: closed on a quiet signal, held open
// on a loud one, and opening and closing on every note of a plucked signal
// (attack and release, whose gains are computed per sample).
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/basic/VornNoiseGate.h"

namespace {

using namespace vorn::plugin_bench;

enum Case
{
    kClosed,
    kHeld,
    kCycling
};

void BM_NoiseGate(benchmark::State& state)
{
    const auto which = static_cast<Case>(state.range(0));
    const float scale = which == kClosed ? 0.001f : 1.0f;
    Urids urids;
    VornNoiseGate plugin(kRate, "/tmp", urids.Features());
    Rig rig(vorn::noise_gate_ports::kPorts, 48000, [&](int input, std::size_t n) {
        return which == kHeld ? 0.3f * std::sin(0.05f * static_cast<float>(n)) : scale * Plucks(input, n);
    });
    rig.Set("threshold", -20.0f);
    rig.Set("attack", 5.0f);
    rig.Set("hold", 20.0f);
    rig.Set("release", 60.0f);
    rig.Run(state, plugin);
}
BENCHMARK(BM_NoiseGate)->ArgName("closed0_held1_cycling2")->Arg(kClosed)->Arg(kHeld)->Arg(kCycling);

}  // namespace

BENCHMARK_MAIN();
