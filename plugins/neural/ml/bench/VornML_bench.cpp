// Cost of the LSTM amplifier's Run per sample at 48 kHz in blocks of 64,
// driven directly (no host in between), for one and three inputs and 20 and
// 40 units, with the tone stack and sag engaged; beside it the model alone
// (MlModelInstance<N, H>, one Process call per sample as the plug-in makes
// them), so the difference is what the plug-in adds around the model. The
// models are written with seeded random weights.
#include <benchmark/benchmark.h>

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugins/neural/ml/VornML.h"
#include "plugins/neural/ml/tests/MlTestFiles.h"

namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 64;

class Features
{
public:
    Features() : map_{this, &Features::Map}, mapFeature_{LV2_URID__map, &map_}, features_{&mapFeature_, nullptr} {}
    const LV2_Feature* const* Get() const { return features_; }

private:
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<Features*>(handle);
        return self->ids_.emplace(uri, static_cast<LV2_URID>(self->ids_.size() + 1)).first->second;
    }
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_;
    LV2_Feature mapFeature_;
    const LV2_Feature* features_[2];
};

std::string ModelFile(int inputs, int hidden)
{
    const auto path = std::filesystem::temp_directory_path() /
                      ("vorn_ml_bench_n" + std::to_string(inputs) + "_h" + std::to_string(hidden) + ".json");
    vorn::test::MlFile f;
    f.inputs = inputs;
    f.hidden = hidden;
    f.seed = static_cast<std::uint32_t>(inputs * 100 + hidden);
    vorn::test::WriteMlFile(path, f);
    return path.string();
}

std::vector<float> Signal()
{
    std::vector<float> in(kBlock);
    for (std::uint32_t i = 0; i < kBlock; ++i)
        in[i] = 0.3f * static_cast<float>(std::sin(0.05 * i));
    return in;
}

void Counters(benchmark::State& state)
{
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Plugin(benchmark::State& state, int inputs, int hidden)
{
    Features features;
    vorn::VornML plugin(kRate, "/nonexistent", features.Get());
    // Controls 0-11 in port order: trim, level, tone (-1: the model file),
    // gain, master, bass, mid, treble, output sag, input sag, sag frequency, gain enabled.
    std::vector<float> controls = {0.0f, 0.0f, -1.0f, 5.0f, 0.0f, 0.7f, 0.4f, 0.6f, 0.3f, 0.3f, 13.0f, 0.0f};
    std::vector<float> in = Signal(), out(kBlock);
    std::vector<std::uint64_t> control(64, 0), notify(1024, 0);
    reinterpret_cast<LV2_Atom_Sequence*>(control.data())->atom.size = sizeof(LV2_Atom_Sequence_Body);
    for (std::uint32_t i = 0; i < controls.size(); ++i)
        plugin.ConnectPort(i, &controls[i]);
    plugin.ConnectPort(12, in.data());
    plugin.ConnectPort(13, out.data());
    plugin.ConnectPort(14, control.data());
    plugin.ConnectPort(15, notify.data());
    plugin.SetModel(ModelFile(inputs, hidden));
    plugin.Activate();
    auto* notifySequence = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
    for (auto _ : state)
    {
        notifySequence->atom.size = static_cast<std::uint32_t>(notify.size() * 8 - sizeof(LV2_Atom));
        plugin.Run(kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    Counters(state);
}

void ModelAlone(benchmark::State& state, int inputs, int hidden)
{
    std::unique_ptr<vorn::VornMlModel> model(vorn::VornMlModel::Load(ModelFile(inputs, hidden)));
    vorn::VornML::WarmModel(model.get());
    std::vector<float> in = Signal(), out(kBlock);
    for (auto _ : state)
    {
        for (std::uint32_t i = 0; i < kBlock; ++i)
            out[i] = model->Process(in[i], 0.5f, 0.0f);
        benchmark::DoNotOptimize(out.data());
    }
    Counters(state);
}

BENCHMARK_CAPTURE(Plugin, N1_H20, 1, 20);
BENCHMARK_CAPTURE(ModelAlone, N1_H20, 1, 20);
BENCHMARK_CAPTURE(Plugin, N1_H40, 1, 40);
BENCHMARK_CAPTURE(ModelAlone, N1_H40, 1, 40);
BENCHMARK_CAPTURE(Plugin, N3_H20, 3, 20);
BENCHMARK_CAPTURE(ModelAlone, N3_H20, 3, 20);
BENCHMARK_CAPTURE(Plugin, N3_H40, 3, 40);
BENCHMARK_CAPTURE(ModelAlone, N3_H40, 3, 40);

}  // namespace

BENCHMARK_MAIN();
