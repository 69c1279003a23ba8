// Cost of the tuner's Run per sample at 48 kHz in blocks of 64, with no host
// worker, so each job (a pitch detection on 4096 decimated samples, about
// fifteen a second) runs inside Run and counts, as in lv2file: the whole cost.
// With detecting 0 the frames stay under the threshold (0 dB), so only the
// anti-alias filter, the decimation and the frame copies are left.
#include <iterator>
#include <string_view>
#include <vector>

#include "framework/util/FloatingPointMode.h"
#include "plugins/bench/PluginBench.h"
#include "plugins/effects/analysis/VornTuner.h"

namespace {

using namespace vorn::plugin_bench;

void BM_Tuner(benchmark::State& state)
{
    const bool detecting = state.range(0) != 0;
    Urids urids;
    vorn::VornTuner plugin(kRate, "/tmp", urids.Features());
    Rig rig(vorn::tuner_ports::kPorts, 48000, Plucks);
    rig.Set("threshold", detecting ? -60.0f : 0.0f);
    // As the host runs it.
    const vorn::ScopedFlushDenormals flushDenormals;
    rig.Run(state, plugin);
}
BENCHMARK(BM_Tuner)->ArgName("detecting")->Arg(1)->Arg(0);

std::size_t NotePort()
{
    using vorn::tuner_ports::kPorts;
    for (std::size_t i = 0; i < std::size(kPorts); ++i)
        if (std::string_view(kPorts[i].symbol) == "note")
            return i;
    return 0;
}

// Time to the first reading: a sine at -12 dBFS from the first sample into the
// tuner at its defaults, and the audio time until the note output first shows
// a pitch (first_reading_s, counted in samples, so the machine's load does not
// enter it); cents_off is how far that first reading is from the sine. The
// sines run from the low E string to two octaves above the high E string;
// the argument is the frequency in hundredths of a hertz.
void BM_TunerTimeToFirstReading(benchmark::State& state)
{
    const double hz = static_cast<double>(state.range(0)) / 100.0;
    using vorn::tuner_ports::kPorts;
    double seconds = 0, cents = 0;
    for (auto _ : state)
    {
        Urids urids;
        vorn::VornTuner plugin(kRate, "/tmp", urids.Features());
        std::vector<float> controls(std::size(kPorts), 0.0f);
        std::vector<float> in(kBlock), out(kBlock);
        for (std::uint32_t i = 0; i < std::size(kPorts); ++i)
        {
            if (kPorts[i].type == vorn::portgen::PortType::Control)
            {
                controls[i] = kPorts[i].defaultValue;
                plugin.ConnectPort(i, &controls[i]);
            }
            else if (kPorts[i].type == vorn::portgen::PortType::Audio)
                plugin.ConnectPort(i, kPorts[i].direction == vorn::portgen::Direction::Input ? in.data() : out.data());
            else
                plugin.ConnectPort(i, nullptr);
        }
        plugin.Activate();
        std::size_t n = 0;
        float note = vorn::tuner_ports::kNoPitch;
        while (n < 2 * static_cast<std::size_t>(kRate) && !(note > 0.0f))
        {
            for (std::uint32_t i = 0; i < kBlock; ++i)
                in[i] = static_cast<float>(0.25118864 * std::sin(2.0 * M_PI * hz * static_cast<double>(n + i) / kRate));
            plugin.Run(kBlock);
            n += kBlock;
            note = controls[NotePort()];
        }
        seconds = static_cast<double>(n) / kRate;
        cents = note > 0.0f ? 100.0 * (note - (69.0 + 12.0 * std::log2(hz / 440.0))) : 0.0;
    }
    state.counters["first_reading_s"] = seconds;
    state.counters["cents_off"] = cents;
}
BENCHMARK(BM_TunerTimeToFirstReading)
    ->ArgName("centihertz")
    ->Arg(8241)
    ->Arg(11000)
    ->Arg(14683)
    ->Arg(19600)
    ->Arg(24694)
    ->Arg(32963)
    ->Arg(65926)
    ->Arg(131851)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
