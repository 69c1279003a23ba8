// The LSTM amplifier's model beside the runtime's own LSTM kernel, shape by
// shape, in one run. "Amp" is the plug-in's model (MlModelInstance<N, H>, one
// Process call per sample through the base class, as the plug-in calls it);
// "Kernel" is LstmCell with the model-file maths and the vector head, as the
// model-file LSTMs run (input held within 2^20, the cell told so), on the
// same weights. Both take sample, gain 0.5 and
// parameter 0 in blocks of 64. The two shared model files are read at run
// time; the other four shapes the plug-in loads get seeded random weights.
//
// By default every pair runs 5 times in random order (interleaved); at the
// end the median ns per sample of each and their ratio are printed.
// Times are CPU times. Run pinned: taskset -c 6 build/plugins/neural/ml/vorn_lstm_amp_bench
#include "neural/LstmCell.h"
#include "neural/Simd.h"
#include "plugins/neural/ml/VornMlModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 64;
constexpr float kGain = 0.5f;
constexpr float kInputLimit = 0x1p20f;  // as the runtime's LSTM networks

std::filesystem::path SharedLstmModels()
{
    if (const char* env = std::getenv("VORN_SHARED_DIR"); env && *env)
        return std::filesystem::path(env) / "models" / "lstm-json";
    return std::filesystem::path(VORN_SHARED_DIR_DEFAULT) / "models" / "lstm-json";
}

// A model record with seeded weights of the usual initial scale.
vorn::NeuralModel SeededRecord(int inputs, int hidden)
{
    std::uint32_t s = static_cast<std::uint32_t>(inputs * 100 + hidden);
    auto next = [&s](float a) {
        s = 1664525u * s + 1013904223u;
        return (2.0f * static_cast<float>(s >> 8) / 16777216.0f - 1.0f) * a;
    };
    const float k = 1.0f / std::sqrt(static_cast<float>(hidden));
    vorn::NeuralModel m;
    m.model_data.model = "SimpleRNN";
    m.model_data.unit_type = "LSTM";
    m.model_data.num_layers = 1;
    m.model_data.input_size = static_cast<std::uint64_t>(inputs);
    m.model_data.hidden_size = static_cast<std::uint64_t>(hidden);
    vorn::StateDict& d = m.state_dict;
    d.rec_weight_ih_l0.assign(4 * static_cast<size_t>(hidden), std::vector<float>(static_cast<size_t>(inputs)));
    d.rec_weight_hh_l0.assign(4 * static_cast<size_t>(hidden), std::vector<float>(static_cast<size_t>(hidden)));
    d.rec_bias_ih_l0.resize(4 * static_cast<size_t>(hidden));
    d.rec_bias_hh_l0.resize(4 * static_cast<size_t>(hidden));
    d.lin_weight.assign(1, std::vector<float>(static_cast<size_t>(hidden)));
    d.lin_bias = {next(k)};
    for (auto* m2 : {&d.rec_weight_ih_l0, &d.rec_weight_hh_l0, &d.lin_weight})
        for (auto& row : *m2)
            for (auto& v : row)
                v = next(k);
    for (auto* v2 : {&d.rec_bias_ih_l0, &d.rec_bias_hh_l0})
        for (auto& v : *v2)
            v = next(k);
    return m;
}

// The same network on the runtime's kernel: one cell (rows of inputs then
// hidden weights, the two biases summed) and the head over the padded state.
class KernelModel
{
public:
    explicit KernelModel(const vorn::NeuralModel& m)
    {
        const vorn::StateDict& d = m.state_dict;
        n_ = static_cast<int>(m.model_data.input_size);
        const int h = static_cast<int>(m.model_data.hidden_size);
        std::vector<float> w, bias;
        for (int r = 0; r < 4 * h; ++r)
        {
            const auto& in = d.rec_weight_ih_l0[static_cast<size_t>(r)];
            const auto& rec = d.rec_weight_hh_l0[static_cast<size_t>(r)];
            w.insert(w.end(), in.begin(), in.end());
            w.insert(w.end(), rec.begin(), rec.end());
            bias.push_back(d.rec_bias_ih_l0[static_cast<size_t>(r)] + d.rec_bias_hh_l0[static_cast<size_t>(r)]);
        }
        cell_.Init(n_, h, w.data(), bias.data());
        cell_.SetInputBound(kInputLimit);
        head_.assign(static_cast<size_t>(cell_.PaddedHidden()), 0.0f);
        std::copy(d.lin_weight[0].begin(), d.lin_weight[0].end(), head_.begin());
        headBias_ = d.lin_bias[0];
    }

    [[gnu::noinline]] void Process(const float* in, float* out, int n)
    {
        namespace simd = vorn::neural::simd;
        float x[3] = {0.0f, kGain, 0.0f};
        const int hp = cell_.PaddedHidden();
        for (int t = 0; t < n; ++t)
        {
            x[0] = std::min(std::max(in[t], -kInputLimit), kInputLimit);
            cell_.Step(x);
            const float* h = cell_.HiddenState();
            simd::Vec acc = simd::Load(head_.data()) * simd::Load(h);
            for (int j = simd::kWidth; j < hp; j += simd::kWidth)
                acc = simd::MulAdd(simd::Load(head_.data() + j), simd::Load(h + j), acc);
            out[t] = simd::SumLanes(acc) + headBias_;
        }
    }

private:
    vorn::neural::LstmCell<vorn::neural::FastLstmMaths> cell_;
    std::vector<float> head_;
    float headBias_ = 0.0f;
    int n_ = 1;
};

template <class Run>
void Loop(benchmark::State& state, Run run)
{
    std::vector<float> in(kBlock), out(kBlock);
    std::size_t phase = 0;
    for (auto _ : state)
    {
        for (auto& v : in)
            v = 0.3f * std::sin(0.0131f * static_cast<float>(phase++));
        run(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Amp(benchmark::State& state, const vorn::NeuralModel& record)
{
    std::unique_ptr<vorn::VornMlModel> model(vorn::VornMlModel::Create(record));
    vorn::VornMlModel* base = model.get();
    Loop(state, [base](const float* in, float* out) {
        for (int i = 0; i < kBlock; ++i)
            out[i] = base->Process(in[i], kGain, 0.0f);
    });
}

void Kernel(benchmark::State& state, const vorn::NeuralModel& record)
{
    KernelModel kernel(record);
    Loop(state, [&kernel](const float* in, float* out) { kernel.Process(in, out, kBlock); });
}

// Shape name -> record, kept for the whole run.
std::map<std::string, vorn::NeuralModel>& Records()
{
    static std::map<std::string, vorn::NeuralModel> records;
    return records;
}

void RegisterShape(const std::string& name, const vorn::NeuralModel& record)
{
    const vorn::NeuralModel* r = &(Records()[name] = record);
    benchmark::RegisterBenchmark(("Amp/" + name).c_str(), [r](benchmark::State& s) { Amp(s, *r); });
    benchmark::RegisterBenchmark(("Kernel/" + name).c_str(), [r](benchmark::State& s) { Kernel(s, *r); });
}

// Collects every run's ns per sample while the console shows them, then
// prints per shape the median and the least of each and their ratios (the
// least is the run a busy machine disturbed least).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                if (const auto it = run.counters.find("ns_per_sample"); it != run.counters.end())
                    runs_[run.run_name.function_name].push_back(it->second.value * 1e9);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%s build, ns per sample (median / least of the runs)\n", VORN_BUILD_NAME);
        std::printf("%-12s %9s %9s %7s   %9s %9s %7s\n", "shape", "amp", "kernel", "ratio", "amp", "kernel", "ratio");
        for (const auto& [name, record] : Records())
        {
            std::vector<double>& amp = runs_["Amp/" + name];
            std::vector<double>& kernel = runs_["Kernel/" + name];
            if (amp.empty() || kernel.empty())
                continue;
            std::sort(amp.begin(), amp.end());
            std::sort(kernel.begin(), kernel.end());
            const double am = amp[amp.size() / 2], km = kernel[kernel.size() / 2];
            std::printf("%-12s %9.1f %9.1f %7.3f   %9.1f %9.1f %7.3f\n", name.c_str(), am, km, am / km, amp[0],
                        kernel[0], amp[0] / kernel[0]);
        }
    }

private:
    std::map<std::string, std::vector<double>> runs_;
};

}  // namespace

int main(int argc, char** argv)
{
    for (const auto& [inputs, hidden] : {std::pair{1, 20}, {2, 20}, {3, 20}, {1, 40}, {2, 40}, {3, 40}})
    {
        char shape[16];
        std::snprintf(shape, sizeof shape, "n%d_h%d", inputs, hidden);
        const auto file = SharedLstmModels() / (std::string("synthetic_lstm_plugin_") + shape + ".json");
        vorn::NeuralModel record;
        if (std::filesystem::exists(file))
        {
            record.Load(file.string());
            RegisterShape(std::string(shape) + "_file", record);
        }
        else
            RegisterShape(shape, SeededRecord(inputs, hidden));
    }
    // Interleaved repetitions unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=5", shuffle = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {reps.data(), shuffle.data()});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
