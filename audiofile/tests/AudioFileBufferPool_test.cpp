// The buffer pool's bookkeeping (counts, order, reuse, trimming, the leak
// report) and, under two taking and two returning threads, proof that no
// block is ever held by two owners and that every count agrees at the end.
#include "audiofile/AudioFileBufferManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorn {
namespace {

TEST(AudioFileBufferPool, NewPoolHoldsItsInitialBlocks)
{
    AudioFileBufferPool pool(2, 4800, 6);
    EXPECT_EQ(pool.FreeCount(), 6u);
    EXPECT_EQ(pool.AllocatedCount(), 6u);
    pool.TestPoolCount(6);
    // The check has to fail on a wrong number too, or its silent passes in the other tests would
    // prove nothing.
    EXPECT_THROW(pool.TestPoolCount(5), std::runtime_error);
}

TEST(AudioFileBufferPool, EmptyPoolMakesAZeroFilledBlock)
{
    AudioFileBufferPool pool(3, 100, 0);
    AudioFileBuffer* b = pool.TakeBuffer();
    // The block made on demand counts as allocated at once, but not as free while it is out.
    EXPECT_EQ(pool.AllocatedCount(), 1u);
    EXPECT_EQ(pool.FreeCount(), 0u);
    ASSERT_EQ(b->ChannelCount(), 3u);
    EXPECT_EQ(b->Capacity(), 100u);
    EXPECT_EQ(b->ValidFrames(), 100u);
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_TRUE(std::all_of(b->Channel(c), b->Channel(c) + 100, [](float x) { return x == 0.0f; }));
    pool.PutBuffer(b);
}

// The block returned last is taken first. Reuse sets the valid frames back to the full capacity,
// here from 100 to 200, but does not clear the samples: the 0.5 is still there. Whoever takes a
// block must not expect zeros unless it is new.
TEST(AudioFileBufferPool, BlocksComeBackLastInFirstOutWithTheirSamples)
{
    AudioFileBufferPool pool(1, 200, 0);
    AudioFileBuffer* a = pool.TakeBuffer();
    AudioFileBuffer* b = pool.TakeBuffer();
    a->Channel(0)[5] = 0.5f;
    a->SetValidFrames(100);
    pool.PutBuffer(a);
    pool.PutBuffer(b);
    EXPECT_EQ(pool.TakeBuffer(), b);
    AudioFileBuffer* again = pool.TakeBuffer();
    ASSERT_EQ(again, a);
    EXPECT_EQ(again->ValidFrames(), 200u);
    EXPECT_EQ(again->Channel(0)[5], 0.5f);
    pool.PutBuffer(a);
    pool.PutBuffer(b);
}

TEST(AudioFileBufferPool, ReserveAndTrimMoveTheCountsToTheirTargets)
{
    AudioFileBufferPool pool(2, 10, 6);
    // The argument is a target and not an increment: 4 changes nothing with six blocks there, and
    // 9 adds three.
    pool.Reserve(4);
    EXPECT_EQ(pool.AllocatedCount(), 6u);
    pool.Reserve(9);
    EXPECT_EQ(pool.FreeCount(), 9u);
    EXPECT_EQ(pool.AllocatedCount(), 9u);
    // Seven of the nine free blocks are deleted, so both counts fall together.
    pool.Trim(2);
    EXPECT_EQ(pool.FreeCount(), 2u);
    EXPECT_EQ(pool.AllocatedCount(), 2u);
    pool.TestPoolCount(2);
}

TEST(AudioFileBufferPool, ReturningASharedBlockThrowsAndLeavesTheListAlone)
{
    AudioFileBufferPool pool(1, 10, 1);
    AudioFileBuffer* b = pool.TakeBuffer();
    // A second reference means that someone else may still use the block, so the pool must refuse
    // it.
    b->AddRef();
    try
    {
        pool.PutBuffer(b);
        ADD_FAILURE() << "accepted a block with two references";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "AudioFileBufferPool::Trim: buffer has invalid ref count");
    }
    // The refused block must not have been linked into the list before the exception.
    pool.TestPoolCount(0);
    // Back to one reference, the same block is accepted.
    b->Release();
    pool.PutBuffer(b);
    pool.TestPoolCount(1);
}

TEST(AudioFileBufferPool, DestructorReportsBlocksThatNeverCameBack)
{
    struct Row
    {
        std::size_t keep;  // blocks not returned (two of them released by their owner)
        std::string report;
    };
    const Row rows[] = {{0, ""}, {3, "AudioFileBufferPool::~AudioFileBufferPool: 3 elements leaked.\n"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.keep);
        std::vector<AudioFileBuffer*> kept;
        // Capturing starts before the pool's scope and is read after it, because the report is
        // printed by the destructor at the inner closing brace.
        testing::internal::CaptureStderr();
        {
            AudioFileBufferPool pool(2, 10, 6);
            for (std::size_t i = 0; i < row.keep; ++i)
                kept.push_back(pool.TakeBuffer());
            // Dropping a reference is not the same as returning the block: these two still count
            // as leaked, which is why the report says 3.
            for (std::size_t i = 1; i < kept.size(); ++i)
                kept[i]->Release();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.report);
        // The first block is released only after its pool is gone, so a block must be able to
        // outlive the pool.
        if (!kept.empty())
            kept[0]->Release();
    }
}

TEST(AudioFileBufferPool, BlockOutsideAPoolIsDeletedByItsOwner)
{
    AudioFileBuffer::ptr block = AudioFileBuffer::Create(2, 441);
    ASSERT_TRUE(block);
    // A new block carries one reference, which belongs to the pointer returned, so no AddRef is
    // needed.
    EXPECT_EQ(block->ReferenceCount(), 1);
    EXPECT_EQ(block->Capacity(), 441u);
    AudioFileBuffer::ptr moved = std::move(block);
    EXPECT_FALSE(block);
    moved.reset();  // deleted here; the sanitizer pass reports a leak otherwise
    EXPECT_FALSE(moved);
}

// A bounded hand-over queue from one taker to one returner.
class HandOver
{
public:
    // Returns false at once when all 16 slots are in use; the caller still owns the block and has
    // to try again. Only one thread may push, and only one other may pop.
    bool Push(AudioFileBuffer* b)
    {
        // Relaxed is enough, because this thread alone writes tail_.
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        // The counters are never reduced to a slot number, so their difference is the fill level:
        // 16 is full, 0 is empty. The acquire pairs with the release in Pop, so a slot is
        // overwritten only after its old pointer was read.
        if (tail - head_.load(std::memory_order_acquire) == kSlots)
            return false;
        slots_[tail % kSlots] = b;
        // Publishes the slot and also what the taker wrote into the block; stored any earlier, it
        // could let Pop read a stale pointer.
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    AudioFileBuffer* Pop()
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return nullptr;
        AudioFileBuffer* b = slots_[head % kSlots];
        // Moved on only after the slot has been read, since this store allows Push to fill it
        // again.
        head_.store(head + 1, std::memory_order_release);
        return b;
    }

private:
    // A power of two, so the remainder runs on without a jump should a counter wrap around.
    static constexpr std::size_t kSlots = 16;
    std::array<AudioFileBuffer*, kSlots> slots_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

// Two takers and two returners share one pool. Every block has a bit in an
// ownership map: a taker sets it (it must have been clear), a returner clears
// it (it must have been set). A block handed to two owners at once shows as a
// set bit found set. The pool never runs dry, so no block is created.
TEST(AudioFileBufferPool, TwoTakersAndTwoReturnersNeverShareABlock)
{
    // At most 36 blocks are out at a time: 16 in each of the two queues and one in the hands of
    // each of the four threads. Larger queues or more threads need more blocks.
    constexpr std::size_t kBlocks = 64;
    constexpr std::size_t kOperations = 10000000;
    // Two takers with 2.5 million takes each, and as many returns, make up the ten million
    // operations.
    constexpr std::size_t kTakesPerTaker = kOperations / 4;
    AudioFileBufferPool pool(1, 4, kBlocks);

    // Takes out every block once to learn all the addresses. The sorted list is only read after
    // that, so the threads can search it without a lock.
    std::vector<AudioFileBuffer*> known;
    for (std::size_t i = 0; i < kBlocks; ++i)
        known.push_back(pool.TakeBuffer());
    for (AudioFileBuffer* b : known)
        pool.PutBuffer(b);
    std::sort(known.begin(), known.end());
    auto idOf = [&](AudioFileBuffer* b) -> long {
        const auto it = std::lower_bound(known.begin(), known.end(), b);
        // lower_bound finds the first address not below b, which need not be b itself; -1 stands
        // for a block the pool did not hold at the start.
        return it != known.end() && *it == b ? it - known.begin() : -1;
    };

    std::array<std::atomic<int>, kBlocks> owned{};
    std::atomic<std::size_t> unknownBlocks{0}, doubleTakes{0}, lostOwners{0}, wrongContents{0};
    HandOver queues[2];
    std::atomic<int> takersDone{0};

    auto taker = [&](HandOver& queue) {
        for (std::size_t n = 0; n < kTakesPerTaker; ++n)
        {
            AudioFileBuffer* b = pool.TakeBuffer();
            const long id = idOf(b);
            if (id < 0)
            {
                ++unknownBlocks;
                continue;
            }
            // The exchange sets the mark and returns the old one in a single step, so two takers
            // holding the same block cannot both see 0.
            if (owned[id].exchange(1) != 0)
                ++doubleTakes;
            // Stamps the block with its number, which the returner compares. Numbers up to 63 are
            // exact in a float.
            b->Channel(0)[0] = static_cast<float>(id);
            while (!queue.Push(b))
                std::this_thread::yield();
        }
        // Counted after the last push, so a returner that reads 2 knows that nothing more will
        // come.
        ++takersDone;
    };
    auto returner = [&](HandOver& queue) {
        for (;;)
        {
            AudioFileBuffer* b = queue.Pop();
            if (b == nullptr)
            {
                // The second Pop is needed because the last block may arrive between the first Pop
                // and the read of takersDone; without it that block would stay in the queue. If it
                // finds one, the block is handled below like any other.
                if (takersDone.load() == 2 && (b = queue.Pop()) == nullptr)
                    return;
                if (b == nullptr)
                {
                    std::this_thread::yield();
                    continue;
                }
            }
            const long id = idOf(b);
            if (b->Channel(0)[0] != static_cast<float>(id))
                ++wrongContents;
            // The mark must be cleared before PutBuffer. Afterwards a taker may already hold the
            // block and would find the old mark, a false double take.
            if (owned[id].exchange(0) != 1)
                ++lostOwners;
            pool.PutBuffer(b);
        }
    };

    std::thread threads[] = {std::thread(taker, std::ref(queues[0])), std::thread(taker, std::ref(queues[1])),
                             std::thread(returner, std::ref(queues[0])), std::thread(returner, std::ref(queues[1]))};
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(unknownBlocks.load(), 0u);
    EXPECT_EQ(doubleTakes.load(), 0u);
    EXPECT_EQ(lostOwners.load(), 0u);
    EXPECT_EQ(wrongContents.load(), 0u);
    // The counts are compared only after the joins, when no thread can be halfway through a take
    // or a return.
    EXPECT_EQ(pool.FreeCount(), kBlocks);
    EXPECT_EQ(pool.AllocatedCount(), kBlocks);
    pool.TestPoolCount(kBlocks);  // free count = list length
}

}  // namespace
}  // namespace vorn
