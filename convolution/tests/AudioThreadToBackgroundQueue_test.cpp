// The input ring's sizes and positions, on one thread: what a section thread
// may read, when, and what it gets.
#include "convolution/AudioThreadToBackgroundQueue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using QmNumerics::AudioThreadToBackgroundQueue;
using QmNumerics::DelayLineClosedException;
using QmNumerics::DelayLineSynchException;
using QmNumerics::SchedulerPolicy;

// Writes positions first .. first + count - 1 as their own values (left) and
// their negatives (right), then publishes.
void WriteRamp(AudioThreadToBackgroundQueue& ring, int64_t first, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        // Float holds whole numbers exactly up to 2^24, far above the positions used here, so the
        // tests can compare for equality and a misplaced sample shows the position it came from.
        const auto value = static_cast<float>(first + static_cast<int64_t>(i));
        if (ring.IsStereo())
            ring.Write(value, -value);
        else
            ring.Write(value);
    }
    // One publish after the whole run: until then the new samples do not count as readable.
    ring.PublishWrites();
}

// The expected left channel for a range that WriteRamp has filled; a right channel is its
// negative.
std::vector<float> Ramp(int64_t first, size_t count)
{
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(first + static_cast<int64_t>(i));
    return values;
}

// Gives the message of an Exception thrown by the action. An exception of another type is not
// caught and fails the calling test, and an action that returns gives a text that matches no
// expected message.
template <typename Exception>
std::string ThrownText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const Exception& e)
    {
        return e.what();
    }
    return "nothing thrown";
}

TEST(AudioThreadToBackgroundQueue, NewRingIsMonoWith1024Samples)
{
    AudioThreadToBackgroundQueue ring;
    EXPECT_EQ(ring.BufferSize(), 1024u);
    EXPECT_FALSE(ring.IsStereo());
    EXPECT_EQ(ring.Policy(), SchedulerPolicy::Nice);
    EXPECT_EQ(ring.ThreadCount(), 0u);
}

// The expected sizes equal size + maxReadSize + 1024 rounded up to a power of two: 1000 + 256 +
// 1024 = 2280 gives 4096, and 3073 + 0 + 1024 = 4097 is one too many for 4096 and gives 8192.
TEST(AudioThreadToBackgroundQueue, SizeHoldsSizeLargestReadAndMargin)
{
    struct Case
    {
        size_t size;
        size_t maxReadSize;
        size_t expected;
    };
    for (const Case& c : {Case{0, 0, 1024}, Case{1000, 256, 4096}, Case{2048, 256, 4096}, Case{3073, 0, 8192}})
    {
        AudioThreadToBackgroundQueue ring;
        ring.SetSize(c.size, c.maxReadSize, SchedulerPolicy::Realtime, true);
        EXPECT_EQ(ring.BufferSize(), c.expected) << c.size << " + " << c.maxReadSize;
        EXPECT_TRUE(ring.IsStereo());
        EXPECT_EQ(ring.Policy(), SchedulerPolicy::Realtime);
    }
}

// The published position is an exclusive end. After 100 writes the last readable position is 99,
// so 10 samples from 90 fit, while 11 would need position 100.
TEST(AudioThreadToBackgroundQueue, ReadEndingAtThePublishedEndIsReady)
{
    AudioThreadToBackgroundQueue ring;
    WriteRamp(ring, 0, 100);
    EXPECT_TRUE(ring.IsReadReady(90, 10));
    EXPECT_FALSE(ring.IsReadReady(90, 11));
    EXPECT_NO_THROW(ring.ReadLock(90, 10));
    EXPECT_EQ(ThrownText<DelayLineSynchException>([&] { ring.ReadLock(90, 11); }), "Read range not valid.");
    EXPECT_EQ(ThrownText<DelayLineSynchException>([&] { ring.ReadUnlock(100, 1); }), "Read range not valid.");
    // The refused calls above have not moved the published end.
    EXPECT_EQ(ring.PublishedWritePosition(), 100);

    // Written but not yet published is not readable.
    ring.Write(100.0f);
    EXPECT_FALSE(ring.IsReadReady(100, 1));
    ring.PublishWrites();
    EXPECT_TRUE(ring.IsReadReady(100, 1));
}

TEST(AudioThreadToBackgroundQueue, ReadAcrossTheEndOfTheBufferComesInOrder)
{
    for (bool stereo : {false, true})
    {
        AudioThreadToBackgroundQueue ring;
        ring.SetSize(0, 0, SchedulerPolicy::Nice, stereo);
        // With 1100 writes in 1024 slots, positions 1024 .. 1099 lie in slots 0 .. 75. The range
        // 990 .. 1039 is therefore 34 samples from the buffer's end followed by 16 from its start.
        WriteRamp(ring, 0, 1100);
        // Room for the offset of 10 plus 50 samples. The fill of 7 lies outside the range read, so
        // a stray write before the offset is noticed.
        std::vector<float> left(60, 7.0f), right(60, 7.0f);
        if (stereo)
            ring.ReadRange(990, 50, 10, left, right);
        else
            ring.ReadRange(990, 50, 10, left);
        EXPECT_EQ(std::vector<float>(left.begin() + 10, left.end()), Ramp(990, 50));
        EXPECT_EQ(std::vector<float>(left.begin(), left.begin() + 10), std::vector<float>(10, 7.0f))
            << "nothing before the offset";
        if (stereo)
        {
            std::vector<float> negated = Ramp(990, 50);
            for (float& v : negated)
                v = -v;
            EXPECT_EQ(std::vector<float>(right.begin() + 10, right.end()), negated);
        }
    }
}

// A split read gives sample 2k of the range at even[k] and 2k + 1 at odd[k],
// for either channel, whether the ring's end falls between two pairs or
// inside one (ranges starting at an even and at an odd slot before it).
TEST(AudioThreadToBackgroundQueue, SplitReadAcrossTheEndOfTheBufferComesInPairs)
{
    AudioThreadToBackgroundQueue ring;
    ring.SetSize(0, 0, SchedulerPolicy::Nice, true);
    WriteRamp(ring, 0, 1100);
    // From 990, 34 samples or 17 whole pairs precede the buffer's end; from 991 there are 33, so
    // the pair 1023 and 1024 is torn apart. Start 1020 leaves two pairs before the end, and 1023
    // only half of the first pair.
    for (int64_t start : {990, 991, 1020, 1023})
    {
        for (int channel : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << "start " << start << ", channel " << channel);
            std::vector<float> even(25, 7.0f), odd(25, 7.0f);
            ring.ReadRangeSplit(start, 50, channel, even.data(), odd.data());
            // WriteRamp stores the right channel negated, so reading the wrong channel shows as a
            // wrong sign.
            const float sign = channel == 0 ? 1.0f : -1.0f;
            for (size_t k = 0; k < 25; ++k)
            {
                EXPECT_EQ(even[k], sign * static_cast<float>(start + 2 * static_cast<int64_t>(k))) << k;
                EXPECT_EQ(odd[k], sign * static_cast<float>(start + 2 * static_cast<int64_t>(k) + 1)) << k;
            }
        }
    }
    // Four places each are enough for the requests of 7 and 8 samples. The last request, for 1026,
    // would overrun them, so it has to be refused before anything is copied.
    float even[4], odd[4];
    EXPECT_THROW(ring.ReadRangeSplit(1000, 7, 0, even, odd), std::invalid_argument) << "odd count";
    EXPECT_THROW(ring.ReadRangeSplit(1000, 8, 2, even, odd), std::invalid_argument) << "no third channel";
    AudioThreadToBackgroundQueue mono;
    // Ten published samples cover the range 0 .. 7, which leaves the missing second channel as the
    // only reason to refuse the first mono request.
    WriteRamp(mono, 0, 10);
    EXPECT_THROW(mono.ReadRangeSplit(0, 8, 1, even, odd), std::invalid_argument) << "mono ring";
    EXPECT_THROW(mono.ReadRangeSplit(0, 1026, 0, even, odd), std::invalid_argument) << "beyond the ring";
}

TEST(AudioThreadToBackgroundQueue, ReadOfTheWholeRingCopiesEverything)
{
    AudioThreadToBackgroundQueue ring;
    // The ring now holds exactly positions 300 .. 1323. The read takes all of them, starting at
    // slot 300 and wrapping once, with no sample to spare at either end.
    WriteRamp(ring, 0, 1024 + 300);
    std::vector<float> all(1024);
    ring.ReadRange(300, 1024, 0, all);
    EXPECT_EQ(all, Ramp(300, 1024));
}

TEST(AudioThreadToBackgroundQueue, PositionsBeforeTheStartReadAsZeros)
{
    AudioThreadToBackgroundQueue ring;
    WriteRamp(ring, 0, 10);
    EXPECT_TRUE(ring.IsReadReady(-5, 5));
    std::vector<float> out(10);
    ring.ReadRange(-5, 10, 0, out);
    // Six zeros, not five: positions -5 .. -1 read as silence, and the sample written at position
    // 0 has the value 0 itself.
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
    // Ten writes have covered the slots of positions -1024 .. -1015.
    EXPECT_NO_THROW(ring.ReadRange(-1014, 1, 0, out));
    EXPECT_EQ(out[0], 0.0f);
    // An overwritten position throws instead of giving false: false means not yet published, which
    // waiting can cure, while lost samples never come back.
    EXPECT_THROW(ring.IsReadReady(-1015, 1), DelayLineSynchException);
}

TEST(AudioThreadToBackgroundQueue, OverwrittenPositionsAreAnUnderrun)
{
    AudioThreadToBackgroundQueue ring;
    WriteRamp(ring, 0, 1024 + 200);  // positions 0 .. 199 are gone
    const std::string underrun = "AudioThreadToBackgroundQueue underrun.";
    std::vector<float> out(10);
    // The published end is 1224, so the oldest sample still held is at 1224 - 1024 = 200.
    EXPECT_EQ(ThrownText<DelayLineSynchException>([&] { ring.ReadRange(100, 10, 0, out); }), underrun);
    EXPECT_EQ(ThrownText<DelayLineSynchException>([&] { ring.IsReadReady(199, 1); }), underrun);
    EXPECT_TRUE(ring.IsReadReady(200, 10));
    // The check a read makes after its copy: a range that was valid before the
    // writer published past it fails then too.
    EXPECT_NO_THROW(ring.ReadLock(300, 10));
    // This moves the end to 1324 and the oldest sample to 300. A range from 299 then fails for its
    // first sample alone, although the other nine are still there.
    WriteRamp(ring, 1224, 100);
    EXPECT_EQ(ThrownText<DelayLineSynchException>([&] { ring.ReadLock(299, 10); }), underrun);
    EXPECT_NO_THROW(ring.ReadLock(300, 10));
    // Positions before the start once the ring has wrapped over them.
    EXPECT_EQ(ThrownText<DelayLineSynchException>([&] { ring.IsReadReady(-5, 5); }), underrun);
}

TEST(AudioThreadToBackgroundQueue, ClosedRingRefusesEveryRead)
{
    AudioThreadToBackgroundQueue ring;
    // The requests below lie within these 100 samples, so on an open ring they would neither fail
    // nor have to wait. Closing alone is what makes them throw.
    WriteRamp(ring, 0, 100);
    ring.Close();
    std::vector<float> out(10);
    const std::function<void()> uses[] = {
        [&] { ring.IsReadReady(0, 1); }, [&] { ring.WaitForRead(0, 1); },        [&] { ring.ReadLock(0, 1); },
        [&] { ring.ReadUnlock(0, 1); },  [&] { ring.ReadRange(0, 10, 0, out); }, [&] { ring.WaitForPublish(0); },
    };
    for (const auto& use : uses)
        EXPECT_EQ(ThrownText<DelayLineClosedException>(use), "Closed.");
    // Closing a second time is allowed.
    EXPECT_NO_THROW(ring.Close());
}

TEST(AudioThreadToBackgroundQueue, ReadsThatCannotFitAreRefused)
{
    AudioThreadToBackgroundQueue ring;
    WriteRamp(ring, 0, 2000);
    // The longer buffer has room for 1025 samples, so the second request below is too large for
    // the ring and not for its destination.
    std::vector<float> out(10), longer(2000);
    // Offset 1 plus 10 samples needs 11 places and the buffer has 10. The last check of this test
    // reads the same range at offset 0, where it fits.
    EXPECT_THROW(ring.ReadRange(1990, 10, 1, out), std::invalid_argument);
    EXPECT_THROW(ring.ReadRange(0, 1025, 0, longer), std::invalid_argument);
    EXPECT_THROW(ring.ReadRange(1990, 10, 0, out, longer), std::invalid_argument) << "mono ring";
    EXPECT_NO_THROW(ring.ReadRange(1990, 10, 0, out));
}

// No other thread publishes here, so each wait must find its condition already met, or the test
// would hang. The value returned is the current published end, which may lie beyond the one asked
// for: 128 where 100 would do.
TEST(AudioThreadToBackgroundQueue, PublishWakesOnlyOnNewData)
{
    AudioThreadToBackgroundQueue ring;
    WriteRamp(ring, 0, 64);
    EXPECT_EQ(ring.WaitForPublish(0), 64);
    WriteRamp(ring, 64, 64);
    EXPECT_EQ(ring.WaitForPublish(64), 128);
    EXPECT_EQ(ring.WaitForPublish(0, 100), 128) << "already past the end waited for";
}

}  // namespace
