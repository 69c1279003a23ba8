// Cost of running each shared model file on one thread at 48 kHz, in blocks
// of 64 and 128 samples, loaded the way the amplifier plug-in loads it.
// Reports ns per sample, the real-time factor (audio seconds per CPU second),
// the model's multiply-adds per sample, the floor those need at one core's
// measured multiply-add rate (printed once at the start), and the cost as a
// multiple of that floor. Times are CPU times, which a loaded machine
// disturbs less than wall time.
#include "neural/LoadedModel.h"
#include "neural/NeuralModel.h"
#include "neural/tools/MultiplyAddRate.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

double MultiplyAddRate()
{
    static const double rate = [] {
        const double r = vorn::neural::tools::MeasureMultiplyAddRate();
        std::printf("One core: %.2f G multiply-adds/s (%s build)\n", r * 1e-9, VORN_BUILD_NAME);
        return r;
    }();
    return rate;
}

std::filesystem::path SharedModels()
{
    if (const char* env = std::getenv("VORN_SHARED_DIR"); env && *env)
        return std::filesystem::path(env) / "models";
    return std::filesystem::path(VORN_SHARED_DIR_DEFAULT) / "models";
}

void RunModel(benchmark::State& state, const std::string& file, float size)
{
    const auto path = SharedModels() / file;
    if (!std::filesystem::exists(path))
    {
        state.SkipWithError(("model file not found: " + path.string()).c_str());
        return;
    }
    const int block = static_cast<int>(state.range(0));
    NeuralAudio::ModelLoadSettings settings;
    settings.maxAudioBufferSize = block;
    settings.qualityScaleFactor = -1.0f;
    std::unique_ptr<NeuralAudio::NeuralModel> model(NeuralAudio::NeuralModel::CreateFromFile(path, settings));
    if (!model)
    {
        state.SkipWithError("no model");
        return;
    }
    if (model->HasQualityScaling())
        model->SetQualityScaleFactor(size);
    model->Prewarm();
    std::vector<float> in(static_cast<size_t>(block)), out(static_cast<size_t>(block));
    size_t phase = 0;
    for (auto _ : state)
    {
        for (auto& v : in)
            v = 0.3f * std::sin(0.0131f * static_cast<float>(phase++));
        model->Process(in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    // Printed with an SI prefix: "600n" is 600 ns per sample.
    state.counters["time_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
    const double macs = static_cast<double>(vorn::neural::MultiplyAddsPerSample(*model));
    const double floorSeconds = macs / MultiplyAddRate();
    state.counters["macs_per_sample"] = macs;
    state.counters["floor_ns"] = floorSeconds * 1e9;
    // CPU time over (samples x floor): the cost as a multiple of the floor.
    state.counters["x_floor"] =
        benchmark::Counter(samples * floorSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Entry
{
    const char* name;
    const char* file;
    float size;
};

const Entry kModels[] = {
    {"WaveNet_standard", "nam/BossWN-standard.nam", 1.0f},
    {"WaveNet_feather", "nam/BossWN-feather.nam", 1.0f},
    {"WaveNet_nano", "nam/BossWN-nano.nam", 1.0f},
    {"WaveNet_lite_synthetic", "nam/synthetic_wavenet_lite.nam", 1.0f},
    {"WaveNet_a1_standard", "nam/wavenet_a1_standard.nam", 1.0f},
    {"LSTM_1x16", "nam/BossLSTM-1x16.nam", 1.0f},
    {"LSTM_2x8", "nam/BossLSTM-2x8.nam", 1.0f},
    {"LSTM_1x3", "nam/lstm.nam", 1.0f},
    {"Keras_LSTM_12", "keras/tw40_blues_deluxe_deerinkstudios.json", 1.0f},
    {"A2_8ch", "nam/A2.nam", 1.0f},
    {"A2_3ch", "nam/A2.nam", 0.3f},
    {"BossWN_a2_size1", "nam/BossWN-a2.nam", 1.0f},
    {"BossWN_a2_size0.3", "nam/BossWN-a2.nam", 0.3f},
    {"WaveNet_a2_max", "nam/wavenet_a2_max.nam", 1.0f},
    {"WaveNet_condition_dsp", "nam/wavenet_condition_dsp.nam", 1.0f},
    {"Slimmable_WaveNet_size1", "nam/slimmable_wavenet.nam", 1.0f},
};

int Register()
{
    MultiplyAddRate();
    for (const Entry& e : kModels)
        benchmark::RegisterBenchmark(e.name, [e](benchmark::State& s) { RunModel(s, e.file, e.size); })
            ->Arg(64)
            ->Arg(128);
    return 0;
}
const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
