// The looper engine without a plug-in: loop lengths, phase and playback
// against the recorded input, the pre-trigger audio, stopping, and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugins/recording/looper/tests/TestLooper.h"
#include "testsupport/Signals.h"

namespace vorn::looper::test {
namespace {

using L = VornLooperEngine;

std::vector<float> Silence(std::size_t n)
{
    return std::vector<float>(n, 0.0f);
}

// A free-length master: its length is where the second tap fell, every loop
// learns it, and the loop plays back what it recorded sample for sample,
// apart from the first millisecond, which fades in.
TEST(LooperEngine, FreeMasterPlaysBackItsRecordingExactly)
{
    TestLooper looper;
    const std::vector<float> take = vorn::test::Noise(100000, 0.5f, 7);
    looper.loops[0].Record(looper, 0);
    EXPECT_EQ(looper.loops[0].state, L::Recording);
    Drive(looper, take, 80);
    looper.loops[0].Record(looper, looper.loops[0].position);
    EXPECT_EQ(looper.loops[0].length, 100000u);
    EXPECT_EQ(looper.loops[0].state, L::Overdubbing);
    EXPECT_EQ(looper.loops[0].position, 0u);
    for (const L::Loop& loop : looper.loops)
        EXPECT_EQ(loop.masterLength, 100000u);

    const std::vector<float> out = Drive(looper, Silence(300000), 80);
    std::size_t mismatches = 0;
    for (std::size_t k = 0; k < out.size(); ++k)
    {
        const std::size_t j = k % 100000;
        const float expected = j < 48 ? take[j] * (static_cast<float>(j) * (1.0f / 48.0f)) : take[j];
        mismatches += out[k] != expected;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(LooperEngine, PlayEndsAFreeRecordingWithAFadedTail)
{
    TestLooper looper;
    const std::vector<float> take(100000, 0.25f);
    looper.loops[0].Record(looper, 0);
    Drive(looper, take, 100);
    looper.loops[0].Play(looper, looper.loops[0].position);
    const L::Loop& master = looper.loops[0];
    EXPECT_EQ(master.state, L::Playing);
    EXPECT_EQ(master.recordFader.remaining, 144u) << "3 ms at 48 kHz";
    auto& m = looper.loops[0];
    for (std::uint64_t j = 0; j < 48; ++j)
        EXPECT_EQ(*m.ChannelAt(100000 - 48 + j, 1), 0.25f * (1.0f - static_cast<float>(j) / 48.0f)) << j;
    EXPECT_EQ(*m.ChannelAt(100000 - 49, 0), 0.25f);
}

struct FixedEnd
{
    bool toOverdub;
    std::int32_t state;
};

// Two bars of 4/4 at 120 BPM, 48 kHz: 192000 samples, known at arming, and
// the recording ends there by itself.
TEST(LooperEngine, FixedLengthRecordingEndsByItself)
{
    for (const FixedEnd c : {FixedEnd{true, L::Overdubbing}, FixedEnd{false, L::Playing}})
    {
        TestLooper looper;
        looper.bars = 2;
        looper.toOverdub = c.toOverdub;
        looper.loops[0].Record(looper, 0);
        EXPECT_EQ(looper.loops[0].length, 192000u);
        for (const L::Loop& loop : looper.loops)
            EXPECT_EQ(loop.masterLength, 192000u);
        Drive(looper, Silence(192000 - 64), 64);
        EXPECT_EQ(looper.loops[0].state, L::Recording);
        Drive(looper, Silence(64), 64);
        EXPECT_EQ(looper.loops[0].state, c.state);
        EXPECT_EQ(looper.loops[0].position, 0u);
        EXPECT_EQ(looper.loopEnds, std::vector<int>{0});
    }
}

// A layer armed with record sync at master phase 150000 of 192000 waits
// 42000 samples and records from the master's wrap: an impulse on the wrap
// lands on its first sample.
TEST(LooperEngine, SyncedLayerStartsExactlyOnTheMastersWrap)
{
    TestLooper looper;
    looper.bars = 2;
    looper.recordSync = true;
    looper.loops[0].Record(looper, 0);
    Drive(looper, Silence(192000 + 150000), 100);
    ASSERT_EQ(looper.loops[0].position, 150000u);
    looper.loops[1].Record(looper, looper.loops[0].position);
    EXPECT_EQ(looper.loops[1].state, L::Cued);
    EXPECT_EQ(looper.loops[1].cueSamples, 42000u);

    std::vector<float> input = Silence(60000);
    input[42000] = 1.0f;
    input[42001] = 0.5f;
    Drive(looper, input, 100);
    EXPECT_EQ(looper.loops[1].state, L::Recording);
    EXPECT_EQ(looper.loops[1].position, looper.loops[0].position);
    EXPECT_EQ(*looper.loops[1].ChannelAt(0, 0), 1.0f);
    EXPECT_EQ(*looper.loops[1].ChannelAt(1, 1), 0.5f);
}

// A master armed for the input trigger starts 1 ms early: a trigger at
// index 10 of a 256-frame block copies the 48 frames before it (38 from the
// previous block) to positions 0-47, and the trigger frame lands at 48.
TEST(LooperEngine, TriggeredMasterStartsWithTheMillisecondBeforeTheTrigger)
{
    TestLooper looper;
    looper.triggerRecord = true;
    looper.loops[0].Record(looper, 0);
    EXPECT_EQ(looper.loops[0].state, L::WaitTrigger);
    std::vector<float> input(512);
    for (std::size_t k = 0; k < input.size(); ++k)
        input[k] = 1e-4f * static_cast<float>(k % 97);  // far below -25 dB
    const std::size_t trigger = 256 + 10;
    input[trigger] = 0.5f;
    Drive(looper, input, 256);
    L::Loop& master = looper.loops[0];
    EXPECT_EQ(master.state, L::Recording);
    EXPECT_EQ(master.position, 48u + 246u);
    for (std::uint64_t k = 0; k < 48; ++k)
        ASSERT_EQ(*master.ChannelAt(k, 0), input[trigger - 48 + k]) << k;
    EXPECT_EQ(*master.ChannelAt(48, 0), 0.5f);
    EXPECT_EQ(*master.ChannelAt(48, 1), 0.5f);
    EXPECT_TRUE(looper.timeStarted);
    EXPECT_EQ(looper.timeOrigin, trigger - 48);
}

// A layer started by the trigger takes the 2 ms before it, the first
// millisecond faded in, ahead of its start point on the master's phase.
TEST(LooperEngine, TriggeredLayerBlendsTheTwoMillisecondsBeforeTheTrigger)
{
    TestLooper looper;
    looper.loops[0].Record(looper, 0);
    Drive(looper, Silence(4800), 64);
    looper.loops[0].Play(looper, looper.loops[0].position);  // a silent master of 4800
    Drive(looper, Silence(1000), 100);
    looper.triggerRecord = true;
    looper.loops[1].Record(looper, looper.loops[0].position);
    EXPECT_EQ(looper.loops[1].state, L::WaitTrigger);

    std::vector<float> input(256, 0.001f);
    input[200] = 0.5f;
    const std::uint64_t masterBefore = looper.loops[0].position;
    Drive(looper, input, 256);
    L::Loop& layer = looper.loops[1];
    EXPECT_EQ(layer.state, L::Overdubbing);
    const std::uint64_t start = (masterBefore + 200) % 4800;
    // The layer overdubbed from frame 200 on; the 96 frames before it were blended in.
    EXPECT_EQ(*layer.ChannelAt(start, 0), 0.5f);
    for (std::uint64_t k = 0; k < 96; ++k)
    {
        const float gain = k < 48 ? static_cast<float>(k) * (1.0f / 48.0f) : 1.0f;
        ASSERT_EQ(*layer.ChannelAt((start + 4800 - 96 + k) % 4800, 0), 0.001f * gain) << k;
    }
}

// A layer triggered in a block in which the master wrapped after the trigger
// frame starts near the master's end, inside the loop.
TEST(LooperEngine, TriggeredLayerPositionStaysInsideTheLoop)
{
    TestLooper looper;
    looper.loops[0].Record(looper, 0);
    Drive(looper, Silence(1000), 100);
    looper.loops[0].Play(looper, looper.loops[0].position);
    looper.triggerRecord = true;
    Drive(looper, Silence(900), 100);
    looper.loops[1].Record(looper, 0);
    std::vector<float> input(256, 0.0f);
    input[50] = 0.5f;  // the master is at 900 + 50; it wraps at frame 100 of the block
    Drive(looper, input, 256);
    EXPECT_EQ(looper.loops[1].state, L::Overdubbing);
    EXPECT_LT(looper.loops[1].position, 1000u);
    EXPECT_EQ(*looper.loops[1].ChannelAt(950, 0), 0.5f);
}

// Stop on the master with two layers playing: every loop fades out over
// 3 ms, is empty at the end of that block, and no loop keeps the length.
TEST(LooperEngine, StoppingTheMasterFadesEveryLoopOutAndEmptiesThem)
{
    TestLooper looper;
    looper.loops[0].Record(looper, 0);
    Drive(looper, std::vector<float>(9600, 0.3f), 64);
    looper.loops[0].Play(looper, 0);
    for (int k : {1, 2})
    {
        looper.loops[k].Record(looper, looper.loops[0].position);
        Drive(looper, std::vector<float>(9600, 0.2f), 64);
        looper.loops[k].Play(looper, 0);
    }
    Drive(looper, Silence(9600), 64);
    looper.loops[0].Stop(looper);
    for (const L::Loop& loop : looper.loops)
    {
        EXPECT_EQ(loop.masterLength, 0u);
        EXPECT_TRUE(loop.state == L::Stopping || loop.state == L::Empty);
    }
    const std::vector<float> out = Drive(looper, Silence(256), 256);
    EXPECT_GT(std::abs(out[0]), 0.1f);
    for (std::size_t k = 144; k < out.size(); ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    for (const L::Loop& loop : looper.loops)
    {
        EXPECT_EQ(loop.state, L::Empty);
        EXPECT_EQ(loop.BufferCount(), 0u);
    }
    EXPECT_FALSE(looper.timeStarted);
}

// Overdub keeps the channels apart: left input onto the left channel, right onto the right.
TEST(LooperEngine, OverdubAddsEachInputChannelToItsOwn)
{
    TestLooper looper;
    looper.loops[0].Record(looper, 0);
    std::vector<float> l(4800, 0.1f), r(4800, 0.2f), outL(4800), outR(4800);
    for (std::size_t at = 0; at < 4800; at += 96)
        looper.Block(l.data() + at, r.data() + at, outL.data() + at, outR.data() + at, 96);
    looper.loops[0].Record(looper, 0);  // to overdub
    std::vector<float> l2(4800, 0.01f), r2(4800, 0.02f);
    for (std::size_t at = 0; at < 4800; at += 96)
        looper.Block(l2.data() + at, r2.data() + at, outL.data() + at, outR.data() + at, 96);
    EXPECT_FLOAT_EQ(*looper.loops[0].ChannelAt(1000, 0), 0.11f);
    EXPECT_FLOAT_EQ(*looper.loops[0].ChannelAt(1000, 1), 0.22f);
}

// A first loop closed before it recorded a frame leaves nothing to loop.
TEST(LooperEngine, ClosingAnEmptyRecordingResets)
{
    TestLooper looper;
    looper.loops[0].Record(looper, 0);
    looper.loops[0].Play(looper, 0);
    EXPECT_EQ(looper.loops[0].state, L::Empty);
    EXPECT_EQ(looper.loops[1].masterLength, 0u);
    EXPECT_FALSE(looper.timeStarted);
}

// Refusals flash a lamp instead of acting.
TEST(LooperEngine, ArmingALayerWithoutAMasterIsRefused)
{
    TestLooper looper;
    looper.loops[2].Record(looper, 0);
    EXPECT_EQ(looper.loops[2].state, L::Empty);
    EXPECT_TRUE(looper.loops[2].recordErrorBlinker.active);
    looper.loops[0].Play(looper, 0);
    EXPECT_TRUE(looper.loops[0].playErrorBlinker.active);
}

TEST(LooperEngine, PlayMutesAndUnmutes)
{
    TestLooper looper;
    looper.loops[0].Record(looper, 0);
    Drive(looper, std::vector<float>(4800, 0.5f), 64);
    looper.loops[0].Play(looper, 0);
    looper.loops[0].Play(looper, 0);
    EXPECT_EQ(looper.loops[0].state, L::Muted);
    std::vector<float> out = Drive(looper, Silence(4800), 64);
    EXPECT_EQ(out.back(), 0.0f);
    looper.loops[0].Play(looper, 0);
    EXPECT_EQ(looper.loops[0].state, L::Playing);
    out = Drive(looper, Silence(4800), 64);
    EXPECT_GT(out[2400], 0.4f);
}

// A corrupt state throws the engine's error; the plug-ins catch it.
TEST(LooperEngine, UnknownStateIsAnError)
{
    TestLooper looper;
    looper.loops[1].state = 42;
    std::vector<float> in(64, 0.0f), out(64);
    EXPECT_THROW(looper.Mix(64, in.data(), in.data(), out.data(), out.data()), std::runtime_error);
    looper.loops[1].state = L::Empty;
    looper.timeSignature = 6;
    EXPECT_THROW(looper.GetSamplesPerBeat(), std::runtime_error);
}

// The pre-trigger rings hold the host's largest block: a block of 8192
// frames with the trigger at its end still copies the right frames.
TEST(LooperEngine, PreTriggerRingsHoldTheLargestBlock)
{
    TestLooper looper(2, 48000, 8192);
    looper.triggerRecord = true;
    looper.loops[0].Record(looper, 0);
    std::vector<float> input(8192);
    for (std::size_t k = 0; k < input.size(); ++k)
        input[k] = 1e-5f * static_cast<float>(k % 101);
    input[8000] = 1.0f;
    Drive(looper, input, 8192);
    for (std::uint64_t k = 0; k < 48; ++k)
        ASSERT_EQ(*looper.loops[0].ChannelAt(k, 0), input[8000 - 48 + k]) << k;
}

}  // namespace
}  // namespace vorn::looper::test
