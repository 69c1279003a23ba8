// Shared pieces of the DSP benchmarks: a 64-sample block of test signal, the
// per-item rate counter, and the loop that runs a per-sample step over a block.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace vorn::bench {

constexpr int kBlock = 64;

inline std::array<double, kBlock> Input()
{
    std::array<double, kBlock> x{};
    for (int n = 0; n < kBlock; ++n)
        x[n] = 0.5 * std::sin(0.05 * n) + 0.1 * std::sin(1.3 * n);
    return x;
}

// Reports time per item under `name` ("ns/sample", "ns/frame", "ns/design").
inline void PerItem(benchmark::State& state, int itemsPerIteration, const char* name = "ns/sample")
{
    state.SetItemsProcessed(state.iterations() * itemsPerIteration);
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * itemsPerIteration,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs y = step(x) over one block per iteration and reports ns/sample.
template <class Step>
void RunMonoBlocks(benchmark::State& state, Step&& step)
{
    const auto x = Input();
    std::array<double, kBlock> y{};
    for (auto _ : state)
    {
        for (int n = 0; n < kBlock; ++n)
            y[n] = step(x[n]);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    PerItem(state, kBlock);
}

}  // namespace vorn::bench
