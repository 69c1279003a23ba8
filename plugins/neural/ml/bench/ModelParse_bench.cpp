// Parse time of model files against their count of JSON members, 10^3 to
// 10^6: a .nam file whose metadata object holds the members, read by the
// neural amp modeller's loader, and a tone file holding them at its top level,
// read by the LSTM amplifier's. Each tenfold increase should cost about ten
// times as much (5 to 20); a search per member would cost a hundred.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "neural/NeuralModel.h"
#include "plugins/neural/ml/VornMlModel.h"

namespace {

std::string Members(long count)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(count) * 16);
    for (long i = 0; i < count; ++i)
    {
        if (i > 0)
            text += ',';
        text += "\"m" + std::to_string(i) + "\":" + std::to_string(i % 1000);
    }
    return text;
}

void NamFile(benchmark::State& state)
{
    const long count = state.range(0);
    const std::string text = R"({"version":"0.6.0","architecture":"Linear","config":{"receptive_field":2,"bias":true},)"
                             R"("weights":[0.5,0.25,0.1],"metadata":{)" +
                             Members(count) + "}}";
    for (auto _ : state)
    {
        std::istringstream in(text);
        std::unique_ptr<NeuralAudio::NeuralModel> model(NeuralAudio::NeuralModel::CreateFromStream(in, ".nam"));
        benchmark::DoNotOptimize(model.get());
        if (!model)
            state.SkipWithError("the model did not load");
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["members"] = static_cast<double>(count);
}

void ToneFile(benchmark::State& state)
{
    const long count = state.range(0);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vorn-parse-bench-" + std::to_string(::getpid()) + ".json");
    std::ofstream(path) << "{" << Members(count) << "}";
    for (auto _ : state)
    {
        vorn::NeuralModel file;
        try
        {
            file.Load(path.string());  // read whole; the members name no part of a model
        }
        catch (const std::exception&)
        {}
        benchmark::DoNotOptimize(file.model_data.hidden_size);
    }
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.counters["members"] = static_cast<double>(count);
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(NamFile)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ToneFile)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
