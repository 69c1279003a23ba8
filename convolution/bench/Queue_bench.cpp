// Speed of the engine's two hand-overs: the audio thread's input ring (64
// written samples and one publish, the audio thread's cost per piece), and a
// section queue (samples per second, one thread and two).
#include <benchmark/benchmark.h>

#include <atomic>
#include <complex>
#include <thread>
#include <vector>

#include "convolution/AudioThreadToBackgroundQueue.h"
#include "convolution/LocklessQueue.h"

namespace {

using QmNumerics::AudioThreadToBackgroundQueue;
using QmNumerics::LocklessQueue;
using QmNumerics::SchedulerPolicy;

constexpr int kPiece = 64;

// The audio thread's side: no reader waits, as between two section wake-ups.
void BM_RingWritePublish64(benchmark::State& state)
{
    const bool stereo = state.range(0) != 0;
    AudioThreadToBackgroundQueue ring;
    ring.SetSize(1 << 20, 256, SchedulerPolicy::Nice, stereo);
    float x = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < kPiece; ++i)
        {
            if (stereo)
                ring.Write(x, -x);
            else
                ring.Write(x);
            x += 1e-6f;
        }
        ring.PublishWrites();
    }
    state.SetItemsProcessed(state.iterations() * kPiece);
    state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPiece,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RingWritePublish64)->Arg(0)->Arg(1);

// A section's block written (from the complex results, as sections write) and
// read back sample by sample, on one thread: the queue's own cost.
void BM_QueueOneThread(benchmark::State& state)
{
    const size_t block = static_cast<size_t>(state.range(0));
    LocklessQueue queue;
    queue.SetSize(block + 272);
    const std::vector<std::complex<double>> results(block, std::complex<double>(0.25, 0.0));
    float sum = 0.0f;
    for (auto _ : state)
    {
        queue.Write(block, 0, results);
        for (size_t i = 0; i < block; ++i)
            sum += queue.Read();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block));
}
BENCHMARK(BM_QueueOneThread)->Arg(128)->Arg(4096);

// A writer thread filling blocks of 1024 whenever they fit, the benchmark
// thread reading: samples per second across two cores.
void BM_QueueTwoThreads(benchmark::State& state)
{
    constexpr size_t kBlock = 1024;
    LocklessQueue queue;
    queue.SetSize(4 * kBlock + 272);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::vector<float> block(kBlock, 0.5f);
        try
        {
            while (!stop.load(std::memory_order_relaxed))
            {
                if (queue.WriterHasRoom(kBlock))
                    queue.Write(kBlock, 0, block);
            }
        }
        catch (const QmNumerics::DelayLineClosedException&)
        {}
    });
    float sum = 0.0f;
    for (auto _ : state)
    {
        for (size_t i = 0; i < 65536; ++i)
            sum += queue.Read();
    }
    stop = true;
    queue.Close();
    writer.join();
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_QueueTwoThreads)->UseRealTime();

}  // namespace
