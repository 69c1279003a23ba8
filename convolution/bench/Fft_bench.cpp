// Speed of the staged FFT beside the DSP library's plain radix-2 transform:
// the time column is per transform of n points (out of place, Forward). "GFlop/s" counts
// 5 n log2 n floating-point operations per transform, the usual figure for a
// radix-2 FFT, so it can be set against the processor's peak.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/Fft.h"
#include "dsp/StagedFftPlan.h"

namespace {

using QmNumerics::Implementation::StagedFftPlan;
using Complex = std::complex<double>;

std::vector<Complex> Signal(size_t n)
{
    std::vector<Complex> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = {std::sin(0.01 * static_cast<double>(i)), std::cos(0.003 * static_cast<double>(i))};
    return x;
}

void Report(benchmark::State& state, size_t n)
{
    const double flops = 5.0 * static_cast<double>(n) * std::log2(static_cast<double>(n));
    state.counters["GFlop/s"] =
        benchmark::Counter(flops * static_cast<double>(state.iterations()) * 1e-9, benchmark::Counter::kIsRate);
}

void BM_StagedFft(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    StagedFftPlan* plan = StagedFftPlan::GetCachedInstance(n);
    StagedFftPlan::InstanceData data;
    const std::vector<Complex> in = Signal(n);
    std::vector<Complex> out(n);
    for (auto _ : state)
    {
        plan->Compute(data, in, out, StagedFftPlan::Forward);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Report(state, n);
}
BENCHMARK(BM_StagedFft)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The section threads' case: real input in float.
void BM_StagedFftRealInput(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    StagedFftPlan* plan = StagedFftPlan::GetCachedInstance(n);
    StagedFftPlan::InstanceData data;
    std::vector<float> in(n);
    for (size_t i = 0; i < n; ++i)
        in[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    std::vector<Complex> out(n);
    for (auto _ : state)
    {
        plan->Compute(data, in, out, StagedFftPlan::Forward);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Report(state, n);
}
BENCHMARK(BM_StagedFftRealInput)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_DspFft(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    QmNumerics::Fft fft;
    fft.SetSize(n);
    const std::vector<Complex> in = Signal(n);
    std::vector<Complex> out(n);
    for (auto _ : state)
    {
        fft.Compute(in, out, QmNumerics::Fft::forward);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Report(state, n);
}
BENCHMARK(BM_DspFft)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
