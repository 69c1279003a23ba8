// Cost of each amplifier plug-in's Run per sample at 48 kHz in blocks of 64,
// with its filters engaged, driven directly (no host in between).
#include <benchmark/benchmark.h>

#include <lv2/atom/atom.h>

#include <cmath>
#include <memory>
#include <vector>

#include "plugins/amp/CabSim.h"
#include "plugins/amp/InputStage.h"
#include "plugins/amp/ToneStack.h"
#include "testsupport/UridMapFeature.h"

namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 64;

using Urids = vorn::test::UridMapFeature;

// Ports of a plug-in under test: controls by index, one audio in and out, an
// empty control sequence and a notify buffer the plug-in may fill.
struct Rig
{
    std::vector<float> controls = std::vector<float>(16, 0.0f);
    std::vector<float> in = std::vector<float>(kBlock);
    std::vector<float> out = std::vector<float>(kBlock);
    std::vector<std::uint64_t> control = std::vector<std::uint64_t>(64, 0);
    std::vector<std::uint64_t> notify = std::vector<std::uint64_t>(512, 0);

    Rig()
    {
        for (std::uint32_t i = 0; i < kBlock; ++i)
            in[i] = 0.3f * static_cast<float>(std::sin(0.05 * i));
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(control.data());
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    }
    LV2_Atom_Sequence* Control() { return reinterpret_cast<LV2_Atom_Sequence*>(control.data()); }
    LV2_Atom_Sequence* Notify()
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
        seq->atom.size = static_cast<std::uint32_t>(notify.size() * 8 - sizeof(LV2_Atom));
        return seq;
    }
};

template <class Plugin>
void RunBlocks(benchmark::State& state, Plugin& plugin, Rig& rig)
{
    plugin.Activate();
    for (auto _ : state)
    {
        rig.Notify();
        plugin.Run(kBlock);
        benchmark::DoNotOptimize(rig.out.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlock) / kRate, benchmark::Counter::kIsRate);
}

void BM_InputStage(benchmark::State& state)
{
    Urids urids;
    vorn::InputStage plugin(kRate, "/tmp", urids.Features());
    Rig rig;
    rig.controls = {6.0f, 0.0f, static_cast<float>(state.range(0)), 0.0f, 100.0f, 10.0f, 3000.0f, 8000.0f};
    for (std::uint32_t i = 0; i < 8; ++i)
        plugin.ConnectPort(i, &rig.controls[i]);
    plugin.ConnectPort(8, rig.in.data());
    plugin.ConnectPort(9, rig.out.data());
    plugin.ConnectPort(10, rig.Control());
    plugin.ConnectPort(11, rig.Notify());
    RunBlocks(state, plugin, rig);
}
// Gate off (-80 dB) and on (-60 dB).
BENCHMARK(BM_InputStage)->Arg(-80)->Arg(-60);

template <class Plugin>
void Connect(Plugin& plugin, Rig& rig, std::uint32_t controls)
{
    for (std::uint32_t i = 0; i < controls; ++i)
        plugin.ConnectPort(i, &rig.controls[i]);
    plugin.ConnectPort(controls, rig.in.data());
    plugin.ConnectPort(controls + 1, rig.out.data());
    plugin.ConnectPort(controls + 2, rig.Control());
    plugin.ConnectPort(controls + 3, rig.Notify());
}

void BM_CabSim(benchmark::State& state)
{
    Urids urids;
    vorn::CabSim plugin(kRate, "/tmp", urids.Features());
    Rig rig;
    // Low cut, shelf, high cut, comb depth and frequency (whole or fractional delay), level.
    rig.controls = {100.0f, 10.0f, 3000.0f, 6000.0f, 0.5f, static_cast<float>(state.range(0)), -3.0f};
    Connect(plugin, rig, 7);
    RunBlocks(state, plugin, rig);
}
BENCHMARK(BM_CabSim)->Arg(1000)->Arg(3100);

void BM_ToneStack(benchmark::State& state)
{
    Urids urids;
    vorn::ToneStack plugin(kRate, "/tmp", urids.Features());
    Rig rig;
    // Bass, middle, treble, model, gain.
    rig.controls = {0.6f, 0.4f, 0.7f, static_cast<float>(state.range(0)), 3.0f};
    Connect(plugin, rig, 5);
    RunBlocks(state, plugin, rig);
}
// A passive model and the Baxandall model.
BENCHMARK(BM_ToneStack)->Arg(0)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
