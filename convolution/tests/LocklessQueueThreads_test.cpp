// A section queue between two real threads: ten million counted samples in
// writes of 128 to 4096 arrive in order (read one at a time and in blocks), and
// closing ends a reader asleep on an empty queue.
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

// Counted samples through the queue from a writer thread in blocks of 128 to
// 4096; the reader takes `readBlock` at a time (1: one Read per sample).
void CountedSamplesArriveInOrder(size_t total, size_t readBlock)
{
    LocklessQueue queue;
    queue.SetSize(3 * 4096 + 272);
    CountingCallback callback;
    queue.SetCallback(&callback);
    std::atomic<uint64_t> received{0};
    vorn::test::ProgressWatchdog watchdog("counted samples", received);

    std::thread writer([&] {
        std::mt19937 random(5);
        std::uniform_int_distribution<size_t> blockSize(128, 4096);
        std::vector<float> block(4096);
        size_t next = 0;
        while (next < total)
        {
            const size_t n = std::min(blockSize(random), total - next);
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
    size_t firstWrong = total;
    std::vector<float> values(readBlock);
    for (size_t i = 0; i < total; i += readBlock)
    {
        const size_t n = std::min(readBlock, total - i);
        if (readBlock == 1)
            values[0] = queue.Read();
        else
            queue.Read(n, values.data());
        for (size_t k = 0; k < n; ++k)
        {
            if (values[k] != static_cast<float>(i + k))
            {
                firstWrong = std::min(firstWrong, i + k);
                ++wrong;
            }
        }
        if (i % 4096 < readBlock)
            received.store(i, std::memory_order_relaxed);
    }
    writer.join();
    EXPECT_EQ(wrong, 0u) << "first at " << firstWrong;
    EXPECT_EQ(static_cast<uint64_t>(callback.underruns), queue.UnderrunCount());
    EXPECT_EQ(callback.ready, callback.underruns);
    ::testing::Test::RecordProperty("underruns", static_cast<int>(queue.UnderrunCount()));
}

TEST(LocklessQueueThreads, TenMillionCountedSamplesArriveInOrder)
{
    CountedSamplesArriveInOrder(10'000'000, 1);  // exact in float up to 2^24
}

TEST(LocklessQueueThreads, CountedSamplesReadInBlocksArriveInOrder)
{
    CountedSamplesArriveInOrder(4'000'000, 16);
}

TEST(LocklessQueueThreads, ClosingEndsAReaderAsleepOnAnEmptyQueue)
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
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well asleep
    vorn::test::WithinWatchdog("reader after Close", [&] {
        queue.Close();
        reader.join();
    });
    EXPECT_TRUE(gotClosed);
    EXPECT_EQ(callback.underruns, 1);
}

}  // namespace
