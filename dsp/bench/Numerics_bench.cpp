// Speed of the numerics that run per audio sample.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "dsp/TubeStageApproximation.h"

namespace {

// One table lookup per call, over inputs that sweep the whole table and
// beyond it (the gain stage feeds it every oversampled sample).
void BM_TubeStageAt(benchmark::State& state)
{
    std::vector<double> inputs(4096);
    for (size_t i = 0; i < inputs.size(); ++i)
        inputs[i] = -12.0 + 24.0 * static_cast<double>(i) / static_cast<double>(inputs.size());
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(QmNumerics::gTubeStageApproximation.At(inputs[i]));
        i = (i + 1) & (inputs.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TubeStageAt);

}  // namespace

BENCHMARK_MAIN();
