// What each amplifier plug-in costs on the silence after a note against the note
// itself, run through the framework's run callback as a host calls it (so in the
// floating-point mode the framework sets for every block). Mode 0 times blocks
// of a plucked note, mode 1 the exact silence after it: a recursion left to
// decay into subnormal numbers costs many times its normal time per sample
// there. Mode 2 is mode 1 with the
// plug-in's Run called directly, outside that floating-point mode, for the
// comparison. Block 256 at 48 kHz; ns_per_sample as everywhere.
#include <benchmark/benchmark.h>

#include <lv2/atom/atom.h>

#include <memory>
#include <vector>

#include "plugins/amp/CabSim.h"
#include "plugins/amp/InputStage.h"
#include "plugins/amp/PowerStage2.h"
#include "plugins/amp/ToneStack.h"
#include "testsupport/Signals.h"
#include "testsupport/UridMapFeature.h"

namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 256;

using Urids = vorn::test::UridMapFeature;

// A plug-in with every control at its table's default (then `settings`), one
// audio input and output, empty control input and a notify buffer.
template <class Plugin>
struct Rig
{
    Rig(const vorn::portgen::PortTable& table, const std::vector<std::pair<std::uint32_t, float>>& settings)
        : plugin(kRate, "/tmp", urids.Features()), values(table.ports.size(), 0.0f), control(64, 0), notify(1024, 0)
    {
        for (std::size_t i = 0; i < table.ports.size(); ++i)
            values[i] = table.ports[i].defaultValue;
        for (const auto& [port, value] : settings)
            values[port] = value;
        reinterpret_cast<LV2_Atom_Sequence*>(control.data())->atom.size = sizeof(LV2_Atom_Sequence_Body);
        for (std::uint32_t i = 0; i < table.ports.size(); ++i)
        {
            const vorn::portgen::Port& p = table.ports[i];
            if (p.type == vorn::portgen::PortType::Audio)
                plugin.ConnectPort(i, p.direction == vorn::portgen::Direction::Input ? in.data() : out.data());
            else if (p.type == vorn::portgen::PortType::Atom)
                plugin.ConnectPort(i, p.direction == vorn::portgen::Direction::Input ? control.data() : notify.data());
            else
                plugin.ConnectPort(i, &values[i]);
        }
        plugin.Activate();
    }
    // One block of `x` through the host's run callback (or Run itself).
    void Block(const float* x, bool throughHostCallback)
    {
        std::copy(x, x + kBlock, in.begin());
        reinterpret_cast<LV2_Atom_Sequence*>(notify.data())->atom.size =
            static_cast<std::uint32_t>(notify.size() * 8 - sizeof(LV2_Atom));
        if (throughHostCallback)
            plexa::lv2_plugin::Lv2Plugin::run(&plugin, kBlock);
        else
            plugin.Run(kBlock);
    }

    Urids urids;
    Plugin plugin;
    std::vector<float> values;
    std::vector<float> in = std::vector<float>(kBlock), out = std::vector<float>(kBlock);
    std::vector<std::uint64_t> control, notify;
};

template <class Plugin>
void SilenceAfterNote(benchmark::State& state, const vorn::portgen::PortTable& table,
                      const std::vector<std::pair<std::uint32_t, float>>& settings)
{
    const int mode = static_cast<int>(state.range(0));
    const bool hostCallback = mode != 2;
    Rig<Plugin> rig(table, settings);
    const std::vector<float> note = vorn::test::PluckedNote(110.0, kRate, 48000, 0.5f);
    const std::vector<float> silence(kBlock, 0.0f);
    for (std::size_t i = 0; i + kBlock <= note.size(); i += kBlock)
        rig.Block(note.data() + i, hostCallback);
    std::size_t at = 0;
    for (auto _ : state)
    {
        rig.Block(mode == 0 ? note.data() + at : silence.data(), hostCallback);
        at = at + 2 * kBlock <= note.size() ? at + kBlock : 0;
        benchmark::DoNotOptimize(rig.out.data());
    }
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

consteval std::uint32_t PowerPort(const char* symbol)
{
    return vorn::portgen::PortIndex(vorn::power_stage_2_ports::kTable, symbol);
}

void BM_InputStage(benchmark::State& s)
{
    SilenceAfterNote<vorn::InputStage>(s, vorn::input_stage_ports::kTable, {});
}
void BM_ToneStackPassive(benchmark::State& s)
{
    SilenceAfterNote<vorn::ToneStack>(s, vorn::tone_stack_ports::kTable, {});
}
void BM_ToneStackBaxandall(benchmark::State& s)
{
    SilenceAfterNote<vorn::ToneStack>(s, vorn::tone_stack_ports::kTable,
                                      {{vorn::portgen::PortIndex(vorn::tone_stack_ports::kTable, "model"), 2.0f}});
}
void BM_PowerStageDefault(benchmark::State& s)
{
    SilenceAfterNote<vorn::PowerStage2>(s, vorn::power_stage_2_ports::kTable, {});
}
void BM_PowerStageThreeSectionsFullGain(benchmark::State& s)
{
    SilenceAfterNote<vorn::PowerStage2>(s, vorn::power_stage_2_ports::kTable,
                                        {{PowerPort("gain_1"), 1.0f},
                                         {PowerPort("enable_2"), 1.0f},
                                         {PowerPort("gain_2"), 1.0f},
                                         {PowerPort("enable_3"), 1.0f},
                                         {PowerPort("gain_3"), 1.0f}});
}
void BM_CabSim(benchmark::State& s)
{
    SilenceAfterNote<vorn::CabSim>(s, vorn::cab_sim_ports::kTable, {});
}

// Arg: 0 the note, 1 silence after it, 2 silence after it outside the run
// callback; each over the same 60 s of audio, since the costly stretch of a
// decay comes and goes (once every state value has underflowed to zero, the
// recursion is cheap again).
constexpr benchmark::IterationCount kSixtySeconds = 60 * 48000 / kBlock;
BENCHMARK(BM_InputStage)->DenseRange(0, 2)->Iterations(kSixtySeconds);
BENCHMARK(BM_ToneStackPassive)->DenseRange(0, 2)->Iterations(kSixtySeconds);
BENCHMARK(BM_ToneStackBaxandall)->DenseRange(0, 2)->Iterations(kSixtySeconds);
BENCHMARK(BM_PowerStageDefault)->DenseRange(0, 2)->Iterations(kSixtySeconds);
BENCHMARK(BM_PowerStageThreeSectionsFullGain)->DenseRange(0, 2)->Iterations(kSixtySeconds);
BENCHMARK(BM_CabSim)->DenseRange(0, 2)->Iterations(kSixtySeconds);

}  // namespace

BENCHMARK_MAIN();
