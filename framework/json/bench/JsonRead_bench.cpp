// Reading a model-like JSON file of about 1 MB: as records through member tables, as a dynamic
// value, and by skipping. Reports bytes per second. Also the comparison of large objects.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/json/Json.h"

namespace {

// The keys contain dots but are matched as whole names, not as paths. The table's order is the
// order in which BM_WriteRecord outputs the members.
struct Weights
{
    std::vector<std::vector<float>> weight_ih;
    std::vector<std::vector<float>> weight_hh;
    std::vector<float> bias_ih;
    std::vector<float> bias_hh;
    static marlune::json_map::storage_type<Weights> jmap;
};
marlune::json_map::storage_type<Weights> Weights::jmap{
    marlune::json_map::reference("rec.weight_ih_l0", &Weights::weight_ih),
    marlune::json_map::reference("rec.weight_hh_l0", &Weights::weight_hh),
    marlune::json_map::reference("rec.bias_ih_l0", &Weights::bias_ih),
    marlune::json_map::reference("rec.bias_hh_l0", &Weights::bias_hh),
};

// The text also carries input_size and unit_type; no member is named for them, so BM_ReadRecord
// exercises the skipping of unknown keys as well.
struct Shape
{
    std::string model;
    std::uint64_t hidden_size = 0;
    static marlune::json_map::storage_type<Shape> jmap;
};
marlune::json_map::storage_type<Shape> Shape::jmap{
    marlune::json_map::reference("model", &Shape::model),
    marlune::json_map::reference("hidden_size", &Shape::hidden_size),
};

// The nested records are read through their own tables. Building this table stores just names and
// member pointers, so it does not depend on the other tables being built first.
struct Model
{
    Shape model_data;
    Weights state_dict;
    static marlune::json_map::storage_type<Model> jmap;
};
marlune::json_map::storage_type<Model> Model::jmap{
    marlune::json_map::reference("model_data", &Model::model_data),
    marlune::json_map::reference("state_dict", &Model::state_dict),
};

// An LSTM-shaped file with full-precision weights, written the way model files usually are
// (17 significant digits), grown to about 1 MB with a wide hidden layer.
const std::string& ModelText()
{
    // Built once, on the first call, and shared by the benchmarks that read; they fetch it before
    // their timed loops, so generating it is not measured.
    static const std::string text = [] {
        // The fixed seed gives the same weights on repeated runs of one build, so their results
        // can be compared.
        std::mt19937 random(5);
        std::normal_distribution<double> weight(0.0, 0.5);
        // weight_hh has 4 * 108 = 432 rows of 108 weights, 46656 numbers; at roughly 20 bytes each
        // that makes up nearly the whole megabyte.
        const int hidden = 108;
        std::ostringstream out;
        out.precision(17);
        // The separator is chosen by index, so the first row or number gets no comma before it.
        const auto matrix = [&](int rows, int columns) {
            out << "[";
            for (int r = 0; r < rows; ++r)
            {
                out << (r ? ", [" : "[");
                for (int c = 0; c < columns; ++c)
                    out << (c ? ", " : "") << weight(random);
                out << "]";
            }
            out << "]";
        };
        const auto vector = [&](int n) {
            out << "[";
            for (int i = 0; i < n; ++i)
                out << (i ? ", " : "") << weight(random);
            out << "]";
        };
        out << R"({"model_data": {"model": "SimpleRNN", "input_size": 1, "hidden_size": )" << hidden
            << R"(, "unit_type": "LSTM"}, "state_dict": {"rec.weight_ih_l0": )";
        matrix(4 * hidden, 1);
        out << R"(, "rec.weight_hh_l0": )";
        matrix(4 * hidden, hidden);
        out << R"(, "rec.bias_ih_l0": )";
        vector(4 * hidden);
        out << R"(, "rec.bias_hh_l0": )";
        vector(4 * hidden);
        out << "}}";
        return out.str();
    }();
    return text;
}

void BM_ReadRecord(benchmark::State& state)
{
    const std::string& text = ModelText();
    for (auto _ : state)
    {
        // The stream and the record are new in each pass, so copying the text and growing the
        // vectors from empty count towards the time.
        std::istringstream input(text);
        marlune::json_reader reader(input);
        Model model;
        reader.read(&model);
        // Uses the result, so the compiler cannot drop the read as dead work.
        benchmark::DoNotOptimize(model.state_dict.weight_hh.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadRecord)->Unit(benchmark::kMillisecond);

void BM_ReadVariant(benchmark::State& state)
{
    const std::string& text = ModelText();
    for (auto _ : state)
    {
        std::istringstream input(text);
        marlune::json_reader reader(input);
        // Construction does the reading, and the value is destroyed within the timed pass too.
        marlune::json_variant value(reader);
        benchmark::DoNotOptimize(value.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadVariant)->Unit(benchmark::kMillisecond);

void BM_Skip(benchmark::State& state)
{
    const std::string& text = ModelText();
    for (auto _ : state)
    {
        std::istringstream input(text);
        marlune::json_reader reader(input);
        // The document is one object, so a single call passes over the whole text and checks its
        // structure without converting numbers or storing strings.
        reader.skip_property();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Skip)->Unit(benchmark::kMillisecond);

void BM_WriteRecord(benchmark::State& state)
{
    std::istringstream input(ModelText());
    marlune::json_reader reader(input);
    Model model;
    reader.read(&model);
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        std::ostringstream output;
        marlune::json_writer writer(output);
        writer.write(model);
        // The rate is based on the bytes written, not on the input's size. str() copies the text,
        // and that copy is timed.
        bytes = output.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteRecord)->Unit(benchmark::kMillisecond);

// Two objects of N members in opposite orders, compared: linear in N (it was quadratic).
void BM_CompareLargeObjects(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    marlune::json_object forward, backward;
    for (std::size_t i = 0; i < n; ++i)
    {
        // Both objects hold the same pairs, k0 to k(n-1), so the comparison cannot end early at a
        // difference.
        forward.members().emplace_back(std::string("k").append(std::to_string(i)), static_cast<double>(i));
        backward.members().emplace_back(std::string("k").append(std::to_string(n - 1 - i)),
                                        static_cast<double>(n - 1 - i));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(forward == backward);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
// If the cost is linear, items per second stay of the same order from 1000 to 40000 members.
BENCHMARK(BM_CompareLargeObjects)->Arg(1000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
