// Per-sample cost of the filter steps, in blocks of 64 samples at 48 kHz.
// "ns/sample" is the time per processed sample.
#include "dsp/AudioFilter3.h"
#include "dsp/ChebyshevDownsamplingFilter.h"
#include "dsp/DbDezipper.h"
#include "dsp/DownsamplingLowPassFilter.h"
#include "dsp/LowPassFilter.h"

#include "dsp/bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using vorn::bench::Input;
using vorn::bench::kBlock;
using vorn::bench::PerItem;
using vorn::bench::RunMonoBlocks;

void AudioFilter2Mono(benchmark::State& state)
{
    vorn::LowPassFilter filter;
    filter.SetSampleRate(48000);
    filter.SetCutoffFrequency(1000);
    RunMonoBlocks(state, [&](double x) { return filter.Tick(x); });
}
BENCHMARK(AudioFilter2Mono);

// Two channels through one filter; counted per channel sample.
void AudioFilter2Stereo(benchmark::State& state)
{
    vorn::LowPassFilter filter;
    filter.SetSampleRate(48000);
    filter.SetCutoffFrequency(1000);
    const auto x = Input();
    std::array<double, kBlock> left{};
    std::array<double, kBlock> right{};
    for (auto _ : state)
    {
        for (int n = 0; n < kBlock; ++n)
        {
            left[n] = filter.Tick(0, x[n]);
            right[n] = filter.Tick(1, -x[n]);
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    PerItem(state, 2 * kBlock);
}
BENCHMARK(AudioFilter2Stereo);

void AudioFilter3Mono(benchmark::State& state)
{
    vorn::AudioFilter3 filter;
    filter.SetSampleRate(48000);
    filter.SetPrototype({1, 2, 2, 1, 1, 0, 0, 0});
    filter.SetCutoffFrequency(1000);
    RunMonoBlocks(state, [&](double x) { return filter.Tick(x); });
}
BENCHMARK(AudioFilter3Mono);

// The power stage's order-10 decimator: five designed sections plus five identity
// sections, as every user runs it.
void ChebyshevOrder10InRoomFor20(benchmark::State& state)
{
    vorn::ChebyshevDownsamplingFilter filter;
    filter.Design(4 * 48000.0, 0.5, 18000, -80, 30000);
    RunMonoBlocks(state, [&](double x) { return filter.filter(x); });
}
BENCHMARK(ChebyshevOrder10InRoomFor20);

// The same design in a cascade sized for it (five sections).
void ChebyshevOrder10Exact(benchmark::State& state)
{
    Iir::ChebyshevI::LowPass<10> filter;
    filter.setup(10, 18000.0 / 192000.0, 0.5);
    RunMonoBlocks(state, [&](double x) { return filter.filter(x); });
}
BENCHMARK(ChebyshevOrder10Exact);

void DownsamplingLowPass(benchmark::State& state)
{
    vorn::DownsamplingLowPassFilter filter;
    RunMonoBlocks(state, [&](double x) { return filter.Tick(x); });
}
BENCHMARK(DownsamplingLowPass);

// Gain ramping back and forth between -40 and 0 dB.
void DbDezipperRamping(benchmark::State& state)
{
    vorn::DbDezipper dezipper;
    dezipper.SetSampleRate(48000);
    dezipper.Reset(-40);
    std::array<float, kBlock> g{};
    bool up = true;
    for (auto _ : state)
    {
        if (dezipper.IsIdle())
        {
            dezipper.SetTarget(up ? 0.0f : -40.0f);
            up = !up;
        }
        for (int n = 0; n < kBlock; ++n)
            g[n] = dezipper.Tick();
        benchmark::DoNotOptimize(g.data());
        benchmark::ClobberMemory();
    }
    PerItem(state, kBlock);
}
BENCHMARK(DbDezipperRamping);

}  // namespace

BENCHMARK_MAIN();
