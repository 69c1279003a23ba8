// Cost of the multi-echo's Run per sample (per channel pair in stereo) at
// 48 kHz in blocks of 64, driven directly (no host in between): one tap, and
// four taps with feedback, mono and stereo.
#include <benchmark/benchmark.h>

#include <lv2/urid/urid.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "framework/util/FloatingPointMode.h"
#include "plugins/effects/VornMultiEcho.h"

namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 64;

// Hands out URI numbers to a plugin built without a host. map_ keeps this object's address and the
// other members point at each other, so a copy would still point into the original. RunMultiEcho
// declares it before the plugin, so it is destroyed after it.
class Urids
{
public:
    Urids() : map_{this, &Urids::Map}, feature_{LV2_URID__map, &map_}, features_{&feature_, nullptr} {}
    const LV2_Feature* const* Features() const { return features_; }

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<Urids*>(handle);
        // The size is read before the insert, so the first URI gets 1 and never 0, which LV2
        // reserves. A URI seen before keeps its first number, since emplace leaves an existing
        // entry alone.
        return self->ids_.emplace(uri, static_cast<LV2_URID>(self->ids_.size() + 1)).first->second;
    }
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_;
    LV2_Feature feature_;
    const LV2_Feature* features_[2];
};

template <class Plugin>
void RunMultiEcho(benchmark::State& state, int channels)
{
    Urids urids;
    Plugin plugin(kRate, "/tmp", urids.Features());
    const int taps = static_cast<int>(state.range(0));
    // Enable; per tap delay, level, feedback, pan; dry; gain; tails.
    std::vector<float> controls(20);
    controls[0] = 1.0f;
    const float delays[4] = {120.0f, 250.0f, 375.0f, 500.0f};
    for (int t = 0; t < 4; ++t)
    {
        controls[1 + 4 * t] = delays[t];
        // Taps from the count upwards keep their delay but get level and feedback 0. The last tap,
        // t = 3, fills controls 13 to 16, just below the dry level at 17.
        controls[2 + 4 * t] = t < taps ? 60.0f : 0.0f;
        controls[3 + 4 * t] = t < taps ? 40.0f : 0.0f;
        controls[4 + 4 * t] = t % 2 ? 0.6f : -0.6f;
    }
    controls[17] = 100.0f;
    controls[18] = 0.0f;
    controls[19] = 1.0f;
    // The plugin is handed addresses inside the vector, which must not be resized from here on.
    for (std::uint32_t i = 0; i < controls.size(); ++i)
        plugin.ConnectPort(i, &controls[i]);
    std::vector<std::vector<float>> in(channels, std::vector<float>(kBlock));
    std::vector<std::vector<float>> out(channels, std::vector<float>(kBlock));
    for (int c = 0; c < channels; ++c)
    {
        for (std::uint32_t i = 0; i < kBlock; ++i)
            in[c][i] = 0.3f * static_cast<float>(std::sin(0.05 * (i + 7 * c)));
        // Audio ports follow the 20 controls as in/out pairs: 20 and 21 for the first channel, 22
        // and 23 for the second.
        plugin.ConnectPort(20 + 2 * c, in[c].data());
        plugin.ConnectPort(21 + 2 * c, out[c].data());
    }
    plugin.Activate();
    const vorn::ScopedFlushDenormals flushDenormals;
    for (auto _ : state)
    {
        plugin.Run(kBlock);
        benchmark::DoNotOptimize(out[0].data());
    }
    // Samples over elapsed seconds, then inverted: 64 million samples in 0.64 s give 1e-8 s, or 10
    // ns, a sample.
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio rendered per second of run time: 200 means that one second of sound takes 5
    // ms.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBlock) / kRate, benchmark::Counter::kIsRate);
}

void BM_MultiEchoMono(benchmark::State& state)
{
    RunMultiEcho<VornMultiEcho>(state, 1);
}
void BM_MultiEchoStereo(benchmark::State& state)
{
    RunMultiEcho<VornMultiEchoStereo>(state, 2);
}
// One tap (the others silent and skipped), four taps.
BENCHMARK(BM_MultiEchoMono)->Arg(1)->Arg(4);
BENCHMARK(BM_MultiEchoStereo)->Arg(1)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
