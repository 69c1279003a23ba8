// A section queue between two real threads: ten million counted samples in
// writes of 128 to 4096 arrive in order, and closing ends a reader's spin.
#include "convolution/LocklessQueue.h"

#include "convolution/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using QmNumerics::DelayLineClosedException;
using QmNumerics::LocklessQueue;

class CountingCallback : public LocklessQueue::IDelayLineCallback
{
public:
    std::atomic<int> ready{0};
    std::atomic<int> underruns{0};
    void OnSynchronizedSingleReaderDelayLineReady() override { ++ready; }
    void OnSynchronizedSingleReaderDelayLineUnderrun() override { ++underruns; }
};

TEST(LocklessQueueThreads, TenMillionCountedSamplesArriveInOrder)
{
    constexpr size_t kTotal = 10'000'000;  // exact in float up to 2^24
    LocklessQueue queue;
    queue.SetSize(3 * 4096 + 272);
    CountingCallback callback;
    queue.SetCallback(&callback);
    std::atomic<uint64_t> received{0};
    vorn::test::ProgressWatchdog watchdog("ten million samples", received);

    std::thread writer([&] {
        std::mt19937 random(5);
        std::uniform_int_distribution<size_t> blockSize(128, 4096);
        std::vector<float> block(4096);
        size_t next = 0;
        while (next < kTotal)
        {
            const size_t n = std::min(blockSize(random), kTotal - next);
            // As a section thread does: compute a block only when it fits.
            while (!queue.WriterHasRoom(n))
                std::this_thread::yield();
            for (size_t i = 0; i < n; ++i)
                block[i] = static_cast<float>(next + i);
            queue.Write(n, 0, block);
            next += n;
        }
    });

    size_t wrong = 0;
    size_t firstWrong = kTotal;
    for (size_t i = 0; i < kTotal; ++i)
    {
        if (queue.Read() != static_cast<float>(i))
        {
            firstWrong = std::min(firstWrong, i);
            ++wrong;
        }
        if (i % 4096 == 0)
            received.store(i, std::memory_order_relaxed);
    }
    writer.join();
    EXPECT_EQ(wrong, 0u) << "first at " << firstWrong;
    EXPECT_EQ(static_cast<uint64_t>(callback.underruns), queue.UnderrunCount());
    EXPECT_EQ(callback.ready, callback.underruns);
    RecordProperty("underruns", static_cast<int>(queue.UnderrunCount()));
}

TEST(LocklessQueueThreads, ClosingEndsAReaderSpinningOnAnEmptyQueue)
{
    LocklessQueue queue;
    queue.SetSize(64);
    CountingCallback callback;
    queue.SetCallback(&callback);
    std::atomic<bool> gotClosed{false};
    std::thread reader([&] {
        try
        {
            queue.Read();
        }
        catch (const DelayLineClosedException&)
        {
            gotClosed = true;
        }
    });
    while (callback.ready == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well into the spin
    vorn::test::WithinWatchdog("reader after Close", [&] {
        queue.Close();
        reader.join();
    });
    EXPECT_TRUE(gotClosed);
    EXPECT_EQ(callback.underruns, 1);
}

}  // namespace
