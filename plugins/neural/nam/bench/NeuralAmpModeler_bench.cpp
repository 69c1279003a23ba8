// Cost of the neural amp modeller's Run per sample at 48 kHz, driven directly
// (no host in between), with each shared model, in blocks of 64 and 128:
// beside it the model alone, loaded and run as the plug-in runs it, so the
// difference is what the plug-in adds around the model (gate, gains, meter,
// tone stack, calibration, finiteness checks). With the model on the
// plug-in's own thread, ns_per_sample is the audio thread's CPU time and
// thread_ns_per_sample the model thread's; the loop runs faster than real time
// and never waits for the thread, so much of that output is the fallback
// (NeuralAmpModeler_realtime_bench runs it in real time).
#include <benchmark/benchmark.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "neural/NeuralModel.h"
#include "plugins/neural/nam/NeuralAmpModeler.h"

namespace {

constexpr double kRate = 48000;

std::filesystem::path SharedModel(const char* file)
{
    if (const char* env = std::getenv("VORN_SHARED_DIR"); env && *env)
        return std::filesystem::path(env) / "models" / file;
    return std::filesystem::path(VORN_SHARED_DIR_DEFAULT) / "models" / file;
}

// urid:map and the options with the host's block lengths.
class Features
{
public:
    explicit Features(std::int32_t block)
        : block_(block), map_{this, &Features::Map}, options_{{LV2_OPTIONS_INSTANCE, 0,
                                                               Map(this, LV2_BUF_SIZE__maxBlockLength),
                                                               sizeof(std::int32_t), Map(this, LV2_ATOM__Int), &block_},
                                                              {LV2_OPTIONS_INSTANCE, 0,
                                                               Map(this, LV2_BUF_SIZE__minBlockLength),
                                                               sizeof(std::int32_t), Map(this, LV2_ATOM__Int), &block_},
                                                              {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}},
          mapFeature_{LV2_URID__map, &map_},
          optionsFeature_{LV2_OPTIONS__options, options_}, features_{&mapFeature_, &optionsFeature_, nullptr}
    {}
    const LV2_Feature* const* Get() const { return features_; }

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<Features*>(handle);
        return self->ids_.emplace(uri, static_cast<LV2_URID>(self->ids_.size() + 1)).first->second;
    }
    std::int32_t block_;
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_;
    LV2_Options_Option options_[3];
    LV2_Feature mapFeature_;
    LV2_Feature optionsFeature_;
    const LV2_Feature* features_[3];
};

void Counters(benchmark::State& state, std::uint32_t block)
{
    const double samples = static_cast<double>(state.iterations()) * block;
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

std::vector<float> Signal(std::uint32_t block)
{
    std::vector<float> in(block);
    for (std::uint32_t i = 0; i < block; ++i)
        in[i] = 0.3f * static_cast<float>(std::sin(0.05 * i));
    return in;
}

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The plug-in: block from the benchmark's argument; `engaged` switches on the
// gate (-60 dB), the Baxandall stack and input calibration, else neutral;
// `background` runs the model on the plug-in's own thread.
void RunPlugin(benchmark::State& state, const char* file, bool engaged, bool background = false)
{
    const auto path = SharedModel(file);
    if (!std::filesystem::exists(path))
    {
        state.SkipWithError(("model file not found: " + path.string()).c_str());
        return;
    }
    const auto block = static_cast<std::uint32_t>(state.range(0));
    Features features(static_cast<std::int32_t>(block));
    vorn::NeuralAmpModeler plugin(kRate, "/tmp", features.Get());

    // Controls in port order (0 to 16), then audio and atom ports.
    std::vector<float> controls = {0.0f, -35.0f, 1.0f, 0.0f,  -120.0f, 0.0f, 0.0f, 3.0f, 5.0f,
                                   5.0f, 5.0f,   0.0f, -6.0f, 0.0f,    0.0f, 0.0f, 0.0f};
    if (engaged)
    {
        controls[4] = -60.0f;  // gate threshold
        controls[7] = 2.0f;    // Baxandall
        controls[8] = 7.0f;
        controls[11] = 1.0f;  // calibrate input
    }
    if (background)
        controls[6] = 1.0f;
    std::vector<float> in = Signal(block), out(block);
    std::vector<std::uint64_t> control(64, 0), notify(1024, 0);
    reinterpret_cast<LV2_Atom_Sequence*>(control.data())->atom.size = sizeof(LV2_Atom_Sequence_Body);
    for (std::uint32_t i = 0; i < controls.size(); ++i)
        plugin.ConnectPort(i, &controls[i]);
    plugin.ConnectPort(17, in.data());
    plugin.ConnectPort(18, out.data());
    plugin.ConnectPort(19, control.data());
    plugin.ConnectPort(20, notify.data());
    plugin.RequestLoad(path.c_str(), 1.0f);  // recorded; Activate loads it
    plugin.Activate();

    auto* notifySequence = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double threadStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state)
    {
        notifySequence->atom.size = static_cast<std::uint32_t>(notify.size() * 8 - sizeof(LV2_Atom));
        plugin.Run(block);
        benchmark::DoNotOptimize(out.data());
    }
    const double others =
        (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) - (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart);
    Counters(state, block);
    if (background)
    {
        const double samples = static_cast<double>(state.iterations()) * block;
        state.counters["thread_ns_per_sample"] = samples > 0 ? 1e9 * others / samples : 0.0;
        state.counters["latency_samples"] = plugin.BackgroundLatency();
    }
    plugin.Deactivate();
}

// The model alone, as the runtime's own benchmark runs it.
void RunModel(benchmark::State& state, const char* file)
{
    const auto path = SharedModel(file);
    if (!std::filesystem::exists(path))
    {
        state.SkipWithError(("model file not found: " + path.string()).c_str());
        return;
    }
    const auto block = static_cast<std::uint32_t>(state.range(0));
    NeuralAudio::ModelLoadSettings settings;
    settings.maxAudioBufferSize = static_cast<int>(block);
    settings.qualityScaleFactor = -1.0f;
    std::unique_ptr<NeuralAudio::NeuralModel> model(NeuralAudio::NeuralModel::CreateFromFile(path, settings));
    model->Prewarm();
    std::vector<float> in = Signal(block), out(block);
    for (auto _ : state)
    {
        model->Process(in.data(), out.data(), block);
        benchmark::DoNotOptimize(out.data());
    }
    Counters(state, block);
}

void BM_Model_Standard(benchmark::State& state)
{
    RunModel(state, "nam/wavenet_a1_standard.nam");
}
void BM_Plugin_Standard(benchmark::State& state)
{
    RunPlugin(state, "nam/wavenet_a1_standard.nam", false);
}
void BM_PluginEngaged_Standard(benchmark::State& state)
{
    RunPlugin(state, "nam/wavenet_a1_standard.nam", true);
}
void BM_PluginBackground_Standard(benchmark::State& state)
{
    RunPlugin(state, "nam/wavenet_a1_standard.nam", false, true);
}
void BM_Model_Lstm(benchmark::State& state)
{
    RunModel(state, "nam/lstm.nam");
}
void BM_Plugin_Lstm(benchmark::State& state)
{
    RunPlugin(state, "nam/lstm.nam", false);
}
void BM_PluginEngaged_Lstm(benchmark::State& state)
{
    RunPlugin(state, "nam/lstm.nam", true);
}

BENCHMARK(BM_Model_Standard)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_Plugin_Standard)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_PluginBackground_Standard)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_PluginEngaged_Standard)->Arg(64)->Arg(128);
BENCHMARK(BM_Model_Lstm)->Arg(64)->Arg(128);
BENCHMARK(BM_Plugin_Lstm)->Arg(64)->Arg(128);
BENCHMARK(BM_PluginEngaged_Lstm)->Arg(64)->Arg(128);

}  // namespace

BENCHMARK_MAIN();
