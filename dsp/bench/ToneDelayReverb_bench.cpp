// Per-sample cost of the tone stacks, the interpolating delay and the reverb core
// (blocks of 64 samples at 48 kHz), and the cost of one tone-stack design, which runs
// on the audio thread when a knob moves.
#include "dsp/BaxandallToneStack.h"
#include "dsp/Freeverb.h"
#include "dsp/InterpolatingDelay.h"
#include "dsp/ToneStackFilter.h"

#include "dsp/bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using vorn::bench::Input;
using vorn::bench::kBlock;
using vorn::bench::PerItem;
using vorn::bench::RunMonoBlocks;

void ToneStack(benchmark::State& state)
{
    QmNumerics::ToneStackFilter filter(48000);
    // Designed once before the timed loop, so the reported time per sample leaves the design out.
    filter.UpdateFilter(0, 0.5f, 0.5f, 0.5f);
    // The step captures the filter by reference, so one filter object runs on from block to block
    // while the same 64 input samples repeat.
    RunMonoBlocks(state, [&](double x) { return filter.Tick(x); });
}
BENCHMARK(ToneStack);

void Baxandall(benchmark::State& state)
{
    QmNumerics::BaxandallToneStack filter(48000);
    filter.Design(0.5, 0.5, 0.5);
    RunMonoBlocks(state, [&](double x) { return filter.Tick(x); });
}
BENCHMARK(Baxandall);

void ToneStackDesign(benchmark::State& state)
{
    QmNumerics::ToneStackFilter filter(48000);
    float knob = 0.0f;
    for (auto _ : state)
    {
        // The knob changes on every pass, so no design repeats the settings of the one before it.
        knob = knob > 1.0f ? 0.0f : knob + 0.01f;
        filter.UpdateFilter(1, knob, 0.5f, 1.0f - knob);
        // Handing over the result keeps the compiler from dropping design work that nothing else
        // here reads.
        benchmark::DoNotOptimize(filter.Coefficients());
    }
    PerItem(state, 1, "ns/design");
}
BENCHMARK(ToneStackDesign);

void BaxandallDesign(benchmark::State& state)
{
    QmNumerics::BaxandallToneStack filter(48000);
    double knob = 0.0;
    for (auto _ : state)
    {
        knob = knob > 1.0 ? 0.0 : knob + 0.01;
        filter.Design(knob, 0.5, 1.0 - knob);
        benchmark::DoNotOptimize(filter.A());
    }
    // Each iteration makes one design, so the item count is 1 and not kBlock.
    PerItem(state, 1, "ns/design");
}
BENCHMARK(BaxandallDesign);

// A chorus-like read: the delay sweeps every sample, read before write.
void InterpolatingDelayReadWrite(benchmark::State& state)
{
    QmNumerics::InterpolatingDelay line(2400);
    const auto x = Input();
    std::array<double, kBlock> y{};
    // Lives outside the timed loop so that the sweep carries on across blocks.
    double phase = 0.0;
    for (auto _ : state)
    {
        for (int n = 0; n < kBlock; ++n)
        {
            // A full sweep takes about 10000 samples, roughly 0.21 s at 48 kHz, and then starts
            // again.
            phase += 0.0001;
            if (phase > 1.0)
                phase -= 1.0;
            // The delay climbs from 240 to 440 samples, 5 to about 9.2 ms at 48 kHz, by 0.02 of a
            // sample each step, so reads keep falling between whole samples.
            y[n] = line.Get(240.0 + 200.0 * phase);
            line.Put(static_cast<float>(x[n]));
        }
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    PerItem(state, kBlock, "ns/sample");
}
BENCHMARK(InterpolatingDelayReadWrite);

// One stereo sample pair per item.
void FreeverbStereo(benchmark::State& state)
{
    QmNumerics::Freeverb reverb(48000);
    reverb.setBypass(true, true);
    const auto x = Input();
    std::array<float, kBlock> left{};
    std::array<float, kBlock> right{};
    for (auto _ : state)
    {
        // The right input is the left one negated, so the two channels carry different signals.
        for (int n = 0; n < kBlock; ++n)
            reverb.process(static_cast<float>(x[n]), static_cast<float>(-x[n]), left[n], right[n]);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    // Counts 64 pairs per iteration; a figure per channel sample would be half of this one.
    PerItem(state, kBlock, "ns/frame");
}
BENCHMARK(FreeverbStereo);

}  // namespace
