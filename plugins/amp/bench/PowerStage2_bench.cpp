// Cost of the power stage's Run per host sample at 48 kHz, in blocks of 64 and
// 256, with one section (the defaults) and with all three sections and sag,
// driven directly (no host in between). Run as vorn_amp_power_bench (baseline
// build) and vorn_amp_power_bench_v3.
#include <benchmark/benchmark.h>

#include <lv2/atom/atom.h>

#include <cmath>
#include <vector>

#include "plugins/amp/PowerStage2.h"
#include "testsupport/UridMapFeature.h"

namespace {

constexpr double kRate = 48000;

using Urids = vorn::test::UridMapFeature;

// state.range(0): block length; state.range(1): 1 = section 1 only, 3 = all
// three sections with sag.
void BM_PowerStage2(benchmark::State& state)
{
    const auto block = static_cast<std::uint32_t>(state.range(0));
    const bool full = state.range(1) == 3;
    Urids urids;
    vorn::PowerStage2 plugin(kRate, "/tmp", urids.Features());

    std::vector<float> controls(28, 0.0f);
    for (const vorn::portgen::Port& port : vorn::power_stage_2_ports::kPorts)
        controls[&port - vorn::power_stage_2_ports::kPorts] = port.defaultValue;
    if (full)
    {
        controls[12] = 1.0f;  // section 2 on
        controls[19] = 1.0f;  // section 3 on
        controls[20] = 0.4f;  // sag a
        controls[21] = 0.6f;  // sag b
        controls[3] = 1.0f;   // section 1: tube
        controls[16] = 2.0f;  // section 3: hard knee
    }
    std::vector<float> in(block), out(block);
    for (std::uint32_t i = 0; i < block; ++i)
        in[i] = 0.3f * static_cast<float>(std::sin(0.05 * i));
    std::vector<std::uint64_t> control(64, 0), notify(512, 0);
    auto* controlSeq = reinterpret_cast<LV2_Atom_Sequence*>(control.data());
    controlSeq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    auto* notifySeq = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());

    for (std::uint32_t i = 0; i < 28; ++i)
        plugin.ConnectPort(i, &controls[i]);
    plugin.ConnectPort(23, in.data());
    plugin.ConnectPort(24, out.data());
    plugin.ConnectPort(25, controlSeq);
    plugin.ConnectPort(26, notifySeq);
    plugin.Activate();
    for (auto _ : state)
    {
        notifySeq->atom.size = static_cast<std::uint32_t>(notify.size() * 8 - sizeof(LV2_Atom));
        plugin.Run(block);
        benchmark::DoNotOptimize(out.data());
    }
    const double samples = static_cast<double>(state.iterations() * block);
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PowerStage2)->Args({64, 1})->Args({256, 1})->Args({64, 3})->Args({256, 3});

}  // namespace

BENCHMARK_MAIN();
