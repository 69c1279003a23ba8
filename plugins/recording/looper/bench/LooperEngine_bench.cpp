// The looper engine's cost per sample at 48 kHz in blocks of 64: one loop
// overdubbing, sixteen loops overdubbing, and the background thread's
// clearing rate for released buffers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "plugins/recording/looper/tests/TestLooper.h"

namespace {

using vorn::looper::test::TestLooper;

void Overdub(benchmark::State& state)
{
    const auto layers = static_cast<std::size_t>(state.range(0));
    TestLooper looper(layers, 48000);
    looper.bufferPool->Reserve(1000);
    std::vector<float> in(64, 0.01f), out(64);
    looper.loops[0].Record(looper, 0);
    for (int b = 0; b < 1500; ++b)  // a 2 s master
        looper.Block(in.data(), in.data(), out.data(), out.data(), 64);
    looper.loops[0].Record(looper, looper.loops[0].position);
    for (std::size_t k = 1; k < layers; ++k)
        looper.loops[k].Record(looper, looper.loops[0].position);
    for (auto _ : state)
    {
        looper.Block(in.data(), in.data(), out.data(), out.data(), 64);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 64);
    state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations() * 64),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Overdub)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// The block of 64 frames in which the master's stop resets four loops of 60 s
// (2400 buffers): their release is spread over the following blocks.
void StopFourMinuteLoops(benchmark::State& state)
{
    TestLooper looper(4, 48000);
    looper.StartBackgroundThread();
    std::vector<float> in(64, 0.0f), out(64);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (VornLooperEngine::Loop& loop : looper.loops)
        {
            for (std::uint64_t p = 0; p < 600 * 4800ull; p += 4800)
                loop.ChannelAt(p, 0)[0] = 1.0f;
            loop.state = VornLooperEngine::Empty;  // reset at once by the stop
        }
        state.ResumeTiming();
        looper.loops[0].Stop(looper);
        looper.Block(in.data(), in.data(), out.data(), out.data(), 64);
        state.PauseTiming();
        while (looper.PendingReleaseCount() != 0)
            looper.Block(in.data(), in.data(), out.data(), out.data(), 64);
        state.ResumeTiming();
    }
    looper.StopBackgroundThread();
}
BENCHMARK(StopFourMinuteLoops)->Iterations(20)->Unit(benchmark::kMicrosecond);

// 600 released buffers (60 s of stereo at 48 kHz) cleared and pooled by the
// background thread; the rate counts the bytes cleared.
void DrainClearing(benchmark::State& state)
{
    TestLooper looper(1, 48000);
    looper.StartBackgroundThread();
    std::vector<float> in(4800, 0.0f), out(4800);
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (std::uint64_t p = 0; p < 600 * 4800ull; p += 4800)
            looper.loops[0].ChannelAt(p, 0)[0] = 1.0f;
        const std::size_t allocated = looper.bufferPool->AllocatedCount();
        state.ResumeTiming();
        looper.loops[0].Reset();
        while (looper.PendingReleaseCount() != 0 || looper.bufferPool->FreeCount() != allocated)
            looper.Block(in.data(), in.data(), out.data(), out.data(), 0);
        bytes += 600 * 4800 * 2 * sizeof(float);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    looper.StopBackgroundThread();
}
BENCHMARK(DrainClearing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
