// A section queue's edge cases, driven from one thread (the callbacks stand
// in for the other side where a case needs it).
#include "convolution/LocklessQueue.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <string>
#include <vector>

namespace {

using QmNumerics::DelayLineClosedException;
using QmNumerics::DelayLineSynchException;
using QmNumerics::LocklessQueue;

// A ramp makes each value name its own position, so a lost, repeated or swapped sample shows up in
// a plain vector comparison. `first` lets a later write carry on the ramp of an earlier one.
std::vector<float> Counting(size_t count, float first = 0.0f)
{
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = first + static_cast<float>(i);
    return values;
}

// Goes through the one-sample Read, so refills and slot releases happen in mid-call. The queue
// must already hold `count` samples: with no second thread, a read from an empty queue would sleep
// forever.
std::vector<float> ReadSamples(LocklessQueue& queue, size_t count)
{
    std::vector<float> values(count);
    for (float& v : values)
        v = queue.Read();
    return values;
}

// Records the callback order; optionally acts in the ready callback, where
// the real engine wakes its section threads.
class RecordingCallback : public LocklessQueue::IDelayLineCallback
{
public:
    std::string calls;
    std::function<void()> onReady;

    void OnSynchronizedSingleReaderDelayLineReady() override
    {
        calls += "ready;";
        // Calling an empty std::function throws, so tests that only record calls leave it unset.
        if (onReady)
            onReady();
    }
    void OnSynchronizedSingleReaderDelayLineUnderrun() override { calls += "underrun;"; }
};

TEST(LocklessQueue, NewQueueIsEmptyAndOpen)
{
    LocklessQueue queue;
    queue.SetSize(300);
    EXPECT_EQ(queue.Capacity(), 300u);
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.WriteIndex(), 0u);
    EXPECT_EQ(queue.ReadIndex(), 0u);
    EXPECT_EQ(queue.Remaining(), 0u);
    EXPECT_FALSE(queue.IsClosed());
    EXPECT_FALSE(queue.WriterWaiting());
}

TEST(LocklessQueue, WriteOfNothingDoesNothingEvenWhenClosed)
{
    LocklessQueue queue;
    queue.SetSize(8);
    queue.Close();
    // The zero count must be handled before the closed check, since a one-sample write to a closed
    // queue throws.
    EXPECT_NO_THROW(queue.Write(0, 0, std::vector<float>{}));
    EXPECT_NO_THROW(queue.Write(0, 0, std::vector<std::complex<double>>{}));
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.WriteIndex(), 0u);
}

TEST(LocklessQueue, FillingExactlyThenOneMoreLosesSync)
{
    LocklessQueue queue;
    queue.SetSize(40);
    queue.Write(40, 0, Counting(40));
    EXPECT_EQ(queue.Count(), 40u);
    // All 40 slots are usable, with none kept spare. The write index has wrapped back to 0, where
    // the read index also stands, so only Count tells full from empty.
    EXPECT_EQ(queue.WriteIndex(), 0u);
    try
    {
        queue.Write(1, 0, Counting(1));
        FAIL() << "a write into a full queue must fail";
    }
    catch (const DelayLineSynchException& e)
    {
        EXPECT_STREQ(e.what(), "Write sync lost.");
    }
    EXPECT_EQ(queue.Count(), 40u);
    EXPECT_EQ(queue.WriteIndex(), 0u);
    EXPECT_TRUE(queue.WriterWaiting());

    // Once the reader releases a grant there is room again: the 17th read
    // returns the first 16 slots.
    EXPECT_EQ(ReadSamples(queue, 17), Counting(17));
    // The 17th sample belongs to the second grant, which is still held, so 40 - 16 = 24 slots
    // count as used. A write of 16 then fills the queue to exactly 40.
    EXPECT_EQ(queue.Count(), 24u);
    EXPECT_NO_THROW(queue.Write(16, 0, Counting(16, 40.0f)));
}

TEST(LocklessQueue, WriteLargerThanTheRoomPublishesWhatFitsThenFails)
{
    LocklessQueue queue;
    queue.SetSize(10);
    queue.Write(8, 0, Counting(8));
    // Only 10 - 8 = 2 slots are free: values 8 and 9 go in, and the other three are refused. A
    // caller that repeated the whole write after the exception would therefore duplicate samples.
    EXPECT_THROW(queue.Write(5, 0, Counting(5, 8.0f)), DelayLineSynchException);
    EXPECT_EQ(queue.Count(), 10u) << "the first piece stays";
    EXPECT_EQ(ReadSamples(queue, 10), Counting(10));
}

TEST(LocklessQueue, WritesWrapAtTheCapacity)
{
    LocklessQueue queue;
    queue.SetSize(10);
    queue.Write(7, 0, Counting(7));
    EXPECT_EQ(ReadSamples(queue, 7), Counting(7));
    // The 7 slots just read are still counted, because no refill has followed; 7 + 2 = 9 still
    // fits in 10.
    queue.Write(2, 0, Counting(2, 7.0f));
    EXPECT_EQ(ReadSamples(queue, 2), Counting(2, 7.0f));  // the first of these returns the 7 slots
    // Slots 9, then 0 to 4; the source offset skips the first 2 values.
    queue.Write(6, 2, Counting(8, 100.0f));
    // 7 + 2 + 6 = 15 slots written, less one lap of 10, gives 5.
    EXPECT_EQ(queue.WriteIndex(), 5u);
    EXPECT_EQ(ReadSamples(queue, 6), Counting(6, 102.0f));
    // The read index is past all 15 samples even though the last grant has not been released yet.
    EXPECT_EQ(queue.ReadIndex(), 5u);
}

TEST(LocklessQueue, BlockReadsAndAddingReadsGiveWhatSampleReadsGive)
{
    // Blocks that straddle grants and the wrap at 71, in both channel forms.
    for (size_t block : {1u, 5u, 16u, 23u})
    {
        // Three queues get identical writes; `bySample` is the reference for the other two. Before
        // each write at most 22 samples are unread and at most 16 read slots are unreleased, so 22
        // + 16 + 29 = 67 fits in 71.
        LocklessQueue bySample, byBlock, byAdding;
        bySample.SetSize(71);
        byBlock.SetSize(71);
        byAdding.SetSize(71);
        std::vector<float> expectedLeft, expectedRight, left(block), right(block);
        size_t written = 0;
        for (int round = 0; round < 12; ++round)
        {
            const std::vector<float> l = Counting(29, static_cast<float>(written));
            // The right channel stays negative while the left never is, so swapped channels cannot
            // compare equal.
            const std::vector<float> r = Counting(29, -static_cast<float>(written) - 1000.0f);
            bySample.Write(29, 0, l, r);
            byBlock.Write(29, 0, l, r);
            byAdding.Write(29, 0, l, r);
            written += 29;
            // Reads only whole blocks that are present, as a short queue would put this single
            // thread to sleep. The remainder carries over: with blocks of 23, the first round
            // leaves 6, which shifts where later blocks start.
            while (expectedLeft.size() + block <= written)
            {
                for (size_t i = 0; i < block; ++i)
                {
                    float a = 0.0f, b = 0.0f;
                    bySample.Read(a, b);
                    expectedLeft.push_back(a);
                    expectedRight.push_back(b);
                }
                if (block % 2 == 0)
                {
                    byBlock.Read(block, left.data(), right.data());
                    EXPECT_EQ(right, std::vector<float>(expectedRight.end() - static_cast<std::ptrdiff_t>(block),
                                                        expectedRight.end()));
                }
                else
                {
                    // Odd sizes read the left channel alone from a queue written in stereo; the
                    // right samples of those slots must be passed over too.
                    byBlock.Read(block, left.data());
                }
                ASSERT_EQ(left, std::vector<float>(expectedLeft.end() - static_cast<std::ptrdiff_t>(block),
                                                   expectedLeft.end()))
                    << "block " << block << " at " << expectedLeft.size();
                // The adding form: onto sums that already hold 0.25, the
                // right channel only in the two-channel blocks.
                std::vector<double> sums(block, 0.25), sumsRight(block, 0.25);
                byAdding.ReadAdding(block, sums.data(), block % 2 == 0 ? sumsRight.data() : nullptr);
                for (size_t i = 0; i < block; ++i)
                {
                    const size_t at = expectedLeft.size() - block + i;
                    ASSERT_EQ(sums[i], 0.25 + static_cast<double>(expectedLeft[at]))
                        << "block " << block << " at " << at;
                    // With a null right pointer the right sums must keep their 0.25.
                    ASSERT_EQ(sumsRight[i], block % 2 == 0 ? 0.25 + static_cast<double>(expectedRight[at]) : 0.25);
                }
                // Equal counts mean the block forms release slots at the same points as single
                // reads, so the writer sees the same room.
                for (const LocklessQueue* queue : {&byBlock, &byAdding})
                {
                    EXPECT_EQ(queue->ReadIndex(), bySample.ReadIndex());
                    EXPECT_EQ(queue->Remaining(), bySample.Remaining());
                    EXPECT_EQ(queue->Count(), bySample.Count());
                }
            }
        }
        // Checks the reference itself against the ramp, since agreement between the three queues
        // alone would not show a fault common to them.
        EXPECT_EQ(expectedLeft, Counting(expectedLeft.size())) << "block " << block;
    }
}

TEST(LocklessQueue, GrantsAreAtMostSixteenAndReleasedAtTheNextRefill)
{
    LocklessQueue queue;
    queue.SetSize(100);
    queue.Write(5, 0, Counting(5));
    queue.ReadWait();
    // A grant takes what is there instead of waiting for a full 16.
    EXPECT_EQ(queue.Remaining(), 5u);

    LocklessQueue larger;
    larger.SetSize(100);
    larger.Write(40, 0, Counting(40));
    larger.ReadWait();
    EXPECT_EQ(larger.Remaining(), 16u);
    EXPECT_EQ(larger.Count(), 40u) << "nothing released while the grant is read";
    larger.ReadWait();
    EXPECT_EQ(larger.Remaining(), 16u) << "a refill with samples left in the grant changes nothing";
    EXPECT_EQ(ReadSamples(larger, 16), Counting(16));
    larger.Write(10, 0, Counting(10, 40.0f));
    larger.ReadWait();
    // The 16 are released and the next 16 granted from the reader's own view
    // (24 left), without looking at the 10 just written.
    EXPECT_EQ(larger.Count(), 34u);
    // 40 - 16 = 24, which still includes the new grant of 16; a fresh look at the writer would
    // have given 34.
    EXPECT_EQ(larger.ReaderAvailable(), 24u);
    EXPECT_EQ(larger.Remaining(), 16u);
    EXPECT_EQ(ReadSamples(larger, 34), Counting(34, 16.0f));
}

TEST(LocklessQueue, EmptyQueueReportsOneUnderrunThenReadyAndWaitsForTheWriter)
{
    LocklessQueue queue;
    queue.SetSize(64);
    RecordingCallback callback;
    // The writer, called from the ready call, delivers one sample before the reader sleeps.
    callback.onReady = [&] { queue.Write(1, 0, std::vector<float>{42.0f}); };
    queue.SetCallback(&callback);
    // The ready callback runs inside this Read, so the reader must look for samples again after
    // it, or it would sleep with one already delivered.
    EXPECT_EQ(queue.Read(), 42.0f);
    EXPECT_EQ(callback.calls, "underrun;ready;");
    EXPECT_EQ(queue.UnderrunCount(), 1u);
    EXPECT_EQ(queue.Remaining(), 0u) << "a grant of exactly the one sample";
}

TEST(LocklessQueue, ClosingBeforeTheReaderSleepsEndsTheRead)
{
    LocklessQueue queue;
    queue.SetSize(64);
    RecordingCallback callback;
    callback.onReady = [&] { queue.Close(); };
    queue.SetCallback(&callback);
    // Likewise for closing: a close made during the ready callback must be noticed, or the read
    // would never return.
    EXPECT_THROW(queue.Read(), DelayLineClosedException);
    EXPECT_EQ(callback.calls, "underrun;ready;");
}

TEST(LocklessQueue, StereoReadTakesBothSamplesOfOneSlot)
{
    LocklessQueue queue;
    queue.SetSize(32);
    const std::vector<std::complex<double>> left = {{1.5, 9.0}, {2.5, 9.0}, {3.5, 9.0}};
    const std::vector<std::complex<double>> right = {{-1.5, 9.0}, {-2.5, 9.0}, {-3.5, 9.0}};
    // The source offset of 1 applies to both channels, so the 1.5 pair is skipped. The 9.0
    // imaginary parts would show if they were ever stored.
    queue.Write(2, 1, left, right);
    float l = 0.0f, r = 0.0f;
    queue.Read(l, r);
    EXPECT_EQ(l, 2.5f);
    EXPECT_EQ(r, -2.5f);
    queue.Read(l, r);
    EXPECT_EQ(l, 3.5f);
    EXPECT_EQ(r, -3.5f);
}

TEST(LocklessQueue, ComplexWriteKeepsTheRealPartsAsFloat)
{
    LocklessQueue queue;
    queue.SetSize(8);
    queue.Write(2, 0, std::vector<std::complex<double>>{{0.1, 5.0}, {-1e-3, -5.0}});
    EXPECT_EQ(queue.Read(), 0.1f);
    EXPECT_EQ(queue.Read(), -1e-3f);
}

TEST(LocklessQueue, WriterWaitsUntilTheReaderDrainsBelowTheThreshold)
{
    LocklessQueue queue;
    queue.SetSize(64);
    queue.SetRefillThreshold(24);
    queue.Write(60, 0, Counting(60));
    EXPECT_TRUE(queue.WriterHasRoom(4));
    // 60 + 5 exceeds 64, and the refused request is what marks the writer as waiting.
    EXPECT_FALSE(queue.WriterHasRoom(5));
    EXPECT_TRUE(queue.WriterWaiting());

    ReadSamples(queue, 32);  // the 17th read returns the first 16
    EXPECT_EQ(queue.Count(), 44u);
    EXPECT_TRUE(queue.WriterWaiting()) << "still above the threshold";
    ReadSamples(queue, 16);
    // The 33rd read released the second 16: 44 - 16 = 28, still above 24.
    EXPECT_EQ(queue.Count(), 28u);
    EXPECT_TRUE(queue.WriterWaiting());
    ReadSamples(queue, 1);
    // The 49th read releases 16 more, so the count steps from 28 to 12 without ever equalling 24;
    // the wake-up must test for crossing the threshold, not for reaching it.
    EXPECT_EQ(queue.Count(), 12u);
    EXPECT_FALSE(queue.WriterWaiting()) << "from above 24 to below it";
    EXPECT_TRUE(queue.WriterHasRoom(40));

    // No drain could make room for 1000 in 64 slots; the call serves only to set the waiting mark
    // again.
    queue.WriterHasRoom(1000);
    queue.Close();
    EXPECT_FALSE(queue.WriterWaiting()) << "closing clears it";
}

TEST(LocklessQueue, ClosedQueueRefusesBothSides)
{
    LocklessQueue queue;
    queue.SetSize(32);
    queue.Write(20, 0, Counting(20));
    queue.Close();
    // Closing does not let the reader drain first: the 20 samples stay counted but can no longer
    // be read.
    EXPECT_THROW(queue.Read(), DelayLineClosedException);
    EXPECT_THROW(queue.ReadWait(), DelayLineClosedException);
    EXPECT_THROW(queue.Write(1, 0, Counting(1)), DelayLineClosedException);
    EXPECT_EQ(queue.Count(), 20u);
}

}  // namespace
