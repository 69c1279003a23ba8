// The looper's clock and lamps: lengths from tempo and time signature, the
// bar, beat, count-in and error-flash patterns, positions, and a long run
// without drift.
#include <gtest/gtest.h>

#include <vector>

#include "plugins/recording/looper/LooperTimeSignature.h"
#include "plugins/recording/looper/tests/TestLooper.h"

namespace vorn::looper::test {
namespace {

using L = VornLooperEngine;

TEST(LooperTiming, LengthsFromTempoAndTimeSignature)
{
    struct Case
    {
        double rate;
        float tempo;
        int timeSignature;
        std::uint64_t quarter, beat, threeBars, countIn;
    };
    const Case cases[] = {
        {48000, 120, 0, 24000, 48000, 3 * 4 * 24000, 8 * 24000},
        {48000, 120, 2, 24000, 24000, 3 * 4 * 24000, 8 * 24000},
        {48000, 120, 4, 24000, 12000, 3 * 3 * 24000, 6 * 24000},
        {44100, 90, 1, 29400, 29400, 9 * 29400, 9 * 29400},
        {44100, 90, 3, 29400, 29400, 15 * 29400, 5 * 29400},
        {44100, 90, 5, 29400, 29400, 21 * 29400, 7 * 29400},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.timeSignature);
        TestLooper looper(1, c.rate);
        looper.tempo = c.tempo;
        looper.timeSignature = c.timeSignature;
        EXPECT_EQ(looper.GetSamplesPerQuarterNote(), c.quarter);
        EXPECT_EQ(looper.GetSamplesPerBeat(), c.beat);
        EXPECT_EQ(looper.FixedLoopLength(3), c.threeBars);
        EXPECT_EQ(looper.CountInLength(), c.countIn);
    }
}

// Bar and beat lamps through two bars, per time signature: the bar lamp is
// dark during the last beat of each bar, the beat lamp lit for the first
// (integer) half of each beat.
TEST(LooperTiming, BarAndBeatLampsFollowTheBeat)
{
    for (int t = 0; t < kTimeSignatureCount; ++t)
    {
        SCOPED_TRACE(t);
        TestLooper looper(1);
        looper.timeSignature = t;
        const std::uint64_t s = looper.GetSamplesPerBeat();
        const std::uint64_t beats = static_cast<std::uint64_t>(t) + 2;
        for (std::uint64_t beat = 0; beat < 2 * beats; ++beat)
            for (const std::uint64_t into : {std::uint64_t{0}, s / 2 - 1, s / 2, s - 1})
            {
                looper.sampleTime = beat * s + into;
                const auto [bar, blink] = looper.BeatLeds();
                EXPECT_EQ(bar, beat % beats != beats - 1) << beat;
                EXPECT_EQ(blink, into < s / 2) << beat << " " << into;
            }
    }
}

// A master's count-in flashes its record lamp on these beats (counted from 1).
TEST(LooperTiming, CountInPatterns)
{
    struct Case
    {
        int timeSignature;
        std::vector<int> lit;
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4}},
        {1, {1, 4, 7, 8, 9}},
        {2, {1, 3, 5, 6, 7, 8}},
        {3, {1, 2, 3, 4, 5}},
        {4, {1, 4, 7, 8, 9, 10, 11, 12}},
        {5, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.timeSignature);
        TestLooper looper(1);
        looper.timeSignature = c.timeSignature;
        looper.countIn = true;
        looper.sampleTime = 1000;
        looper.loops[0].Record(looper, 0);
        ASSERT_EQ(looper.loops[0].state, L::Cued);
        const std::uint64_t s = looper.GetSamplesPerBeat();
        const std::uint64_t beats = looper.CountInLength() / s;
        std::vector<int> lit;
        for (std::uint64_t k = 0; k < beats; ++k)
        {
            looper.sampleTime = 1000 + k * s + s / 4;
            if (looper.LoopLeds(looper.loops[0]).first)
                lit.push_back(static_cast<int>(k + 1));
            looper.sampleTime = 1000 + k * s + s / 2;
            EXPECT_FALSE(looper.LoopLeds(looper.loops[0]).first) << "second half of beat " << k + 1;
        }
        EXPECT_EQ(lit, c.lit);
    }
}

// The record and play lamps by loop state.
TEST(LooperTiming, LoopLampsByState)
{
    struct Case
    {
        std::int32_t state;
        bool record, play;
    };
    const Case cases[] = {
        {L::Empty, false, false},      {L::Stopping, false, false},  {L::Muted, false, false},
        {L::WaitTrigger, true, false}, {L::Cued, true, false},       {L::Recording, true, false},
        {L::Reserved, true, true},     {L::Overdubbing, true, true}, {L::Playing, false, true},
    };
    TestLooper looper(2);
    looper.sampleTime = 10;  // first half of a beat: the beat blink is on
    for (const Case& c : cases)
    {
        looper.loops[1].state = c.state;
        const auto [record, play] = looper.LoopLeds(looper.loops[1]);
        EXPECT_EQ(record, c.record) << c.state;
        EXPECT_EQ(play, c.play) << c.state;
    }
    looper.loops[1].state = L::Empty;
}

// An error flash at 48 kHz: on for d in [0, 6000), [12000, 18000),
// [24000, 30000) and [36000, 42000), evaluated once per 64-frame block, and
// over at the first block with d >= 42000 in an off half.
TEST(LooperTiming, ErrorFlashesFourTimes)
{
    TestLooper looper(2);
    looper.sampleTime = 500;
    looper.loops[1].Record(looper, 0);
    L::ErrorBlinker& blinker = looper.loops[1].recordErrorBlinker;
    ASSERT_TRUE(blinker.active);
    std::uint64_t last = 0;
    for (std::uint64_t d = 0; d < 48000 && blinker.active; d += 64)
    {
        looper.sampleTime = 500 + d;
        ASSERT_EQ(blinker.ErrorBlinkState(), (d % 12000) < 6000) << d;
        last = d;
    }
    EXPECT_FALSE(blinker.active);
    EXPECT_EQ(last, 42048u) << "the first block at or after 42000, in an off half";
}

TEST(LooperTiming, PositionOfAFreeRecordingDoublesItsScale)
{
    TestLooper looper(2);
    looper.loops[0].state = L::Recording;
    looper.loops[0].position = 500000;
    EXPECT_NEAR(looper.LoopPosition(looper.loops[0]), 500000.0 / (32 * 24000), 1e-6);
    looper.loops[0].position = 100000;
    EXPECT_NEAR(looper.LoopPosition(looper.loops[0]), 100000.0 / (16 * 24000), 1e-6);
    looper.bars = 2;
    looper.loops[0].length = 192000;
    EXPECT_NEAR(looper.LoopPosition(looper.loops[0]), 100000.0 / 192000, 1e-6);
}

// Two bars of 4/4 at 97 BPM, 44.1 kHz: 218226 samples (the bar product is
// truncated once). Over 100 cycles every master wrap falls on a multiple of
// it, and a synced layer starts on a wrap. The bar lamp counts whole beats of
// 27278 samples, so it moves 2 samples per cycle against the loop.
TEST(LooperTiming, NoDriftOverAHundredCycles)
{
    TestLooper looper(2, 44100);
    looper.tempo = 97;
    looper.bars = 2;
    looper.recordSync = true;
    looper.loops[0].Record(looper, 0);
    ASSERT_EQ(looper.loops[0].length, 218226u);
    EXPECT_EQ(looper.GetSamplesPerBeat(), 27278u);
    EXPECT_EQ(218226u - 8u * 27278u, 2u);

    const std::uint64_t block = 441;
    std::vector<float> in(block, 0.0f), outL(block), outR(block);
    std::uint64_t wraps = 0, badWraps = 0, lastPosition = 0;
    bool layerArmed = false;
    std::uint64_t layerStart = 0;
    for (std::uint64_t frame = 0; frame < 100 * 218226ull; frame += block)
    {
        looper.Block(in.data(), in.data(), outL.data(), outR.data(), block);
        const L::Loop& master = looper.loops[0];
        if (master.state != L::Recording && master.position < lastPosition)
        {
            ++wraps;
            // The wrap fell `position` frames into the past of this block's end.
            badWraps += (looper.sampleTime - master.position) % 218226 != 0;
        }
        lastPosition = master.state == L::Recording ? 0 : master.position;
        if (wraps == 50 && !layerArmed)
        {
            looper.loops[1].Record(looper, master.position);
            layerArmed = true;
        }
        if (layerArmed && layerStart == 0 && looper.loops[1].state == L::Recording)
            layerStart = looper.sampleTime - looper.loops[1].position;
    }
    EXPECT_GE(wraps, 98u);
    EXPECT_EQ(badWraps, 0u);
    EXPECT_EQ(layerStart % 218226, 0u) << "the layer starts on a wrap";
    // The bar lamp's bar has 8 beats of 27278 = 218224 samples: after 100
    // loop cycles the lamp's bar start is 200 samples away from the loop's.
    EXPECT_EQ(100 * 218226ull - 100 * 8 * 27278ull, 200u);
}

}  // namespace
}  // namespace vorn::looper::test
