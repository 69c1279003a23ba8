// Cost of the multi-echo's Run per sample (per frame in stereo): one tap (the
// others silent, so skipped), and four taps with feedback, mono and stereo.
#include <string>

#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/delays/VornMultiEcho.h"

namespace {

using namespace vorn::plugin_bench;

template <class Plugin>
void RunMultiEcho(benchmark::State& state, std::span<const vorn::portgen::Port> ports)
{
    const int taps = static_cast<int>(state.range(0));
    Urids urids;
    Plugin plugin(kRate, "/tmp", urids.Features());
    Rig rig(ports, 48000, Plucks);
    const float delays[4] = {120.0f, 250.0f, 375.0f, 500.0f};
    for (int t = 0; t < 4; ++t)
    {
        const std::string tap = "tap" + std::to_string(t + 1) + "_";
        rig.Set(tap + "delay", delays[t]);
        rig.Set(tap + "level", t < taps ? 60.0f : 0.0f);
        rig.Set(tap + "feedback", t < taps ? 40.0f : 0.0f);
        rig.Set(tap + "pan", t % 2 ? 0.6f : -0.6f);
    }
    // As the host runs it: echoes decaying into silence must not cost more.
    const vorn::ScopedFlushDenormals flushDenormals;
    rig.Run(state, plugin);
}

void BM_MultiEchoMono(benchmark::State& state)
{
    RunMultiEcho<VornMultiEcho>(
        state, std::span(vorn::multi_echo_ports::kPorts).first(vorn::multi_echo_ports::kMonoPortCount));
}
void BM_MultiEchoStereo(benchmark::State& state)
{
    RunMultiEcho<VornMultiEchoStereo>(state, vorn::multi_echo_ports::kPorts);
}
BENCHMARK(BM_MultiEchoMono)->ArgName("taps")->Arg(1)->Arg(4);
BENCHMARK(BM_MultiEchoStereo)->ArgName("taps")->Arg(1)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
