#include "dsp/DbDezipper.h"
#include "dsp/TimeMs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using vorn::DbDezipper;

DbDezipper Make(double rate)
{
    DbDezipper d;
    d.SetSampleRate(rate);
    return d;
}

struct Ramp
{
    std::vector<float> gains;  // per sample, until the dezipper is idle again
    int segments = 0;          // segments that moved the level
};

Ramp RunRamp(DbDezipper& d)
{
    Ramp r;
    float level = d.CurrentDb();
    for (int n = 0; n < 10000000 && !(n > 0 && d.IsIdle()); ++n)
    {
        r.gains.push_back(d.Tick());
        if (d.CurrentDb() != level)
        {
            ++r.segments;
            level = d.CurrentDb();
        }
    }
    return r;
}

TEST(DbDezipper, LevelStepIsNinetySixDbPerRampTime)
{
    DbDezipper d = Make(48000);
    EXPECT_EQ(d.LevelStepDb(), 1.2799999713897705f);
    d.SetRate(0.2f);
    EXPECT_FLOAT_EQ(d.LevelStepDb(), 0.64f);
    // Usable before any setter: the step of the default 44.1 kHz and 0.1 s.
    DbDezipper fresh;
    EXPECT_FLOAT_EQ(fresh.LevelStepDb(), 6144.0f / 0.1f / 44100.0f);
}

// From silence to 0 dB: equal dB steps in segments of 65 samples, ending exactly at 1.
TEST(DbDezipper, RampFromSilenceToUnity)
{
    const struct
    {
        double rate;
        int segments;
    } cases[] = {{44100, 69}, {48000, 76}, {96000, 151}, {192000, 301}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        DbDezipper d = Make(c.rate);
        d.Reset(-96);
        d.SetTarget(0);
        const Ramp r = RunRamp(d);
        EXPECT_EQ(r.segments, c.segments);
        // One sample starts the first segment, each segment lasts 65, one sample rests.
        EXPECT_EQ(r.gains.size(), static_cast<size_t>(c.segments) * 65 + 1);
        EXPECT_TRUE(d.IsIdle());
        EXPECT_EQ(d.Gain(), 1.0f);
        EXPECT_EQ(d.Tick(), 1.0f);
        // Rising, and linear inside each segment. Each segment adds its increment 65
        // times, one more than it spreads its change over, so near the top the gain may
        // overshoot 1 by one increment before the last segment and the rest state set
        // it exactly.
        float peak = 0.0f;
        for (size_t n = 1; n < r.gains.size(); ++n)
        {
            peak = std::max(peak, r.gains[n]);
            if (r.gains[n - 1] < 0.999f)
            {
                ASSERT_GE(r.gains[n], r.gains[n - 1]) << n;
            }
        }
        EXPECT_LE(peak, 1.003f);
        for (size_t n = 2; n + 1 < r.gains.size(); ++n)
        {
            if ((n - 1) % 65 != 0 && (n - 2) % 65 != 0)
            {
                ASSERT_NEAR(r.gains[n] - r.gains[n - 1], r.gains[n - 1] - r.gains[n - 2], 2e-7) << n;
            }
        }
    }
}

TEST(DbDezipper, RampAt48kHzLastsAboutSeventyFiveSegments)
{
    DbDezipper d = Make(48000);
    d.Reset(-96);
    d.SetTarget(0);
    const Ramp r = RunRamp(d);
    EXPECT_GE(r.segments, 75);
    EXPECT_LE(r.segments, 76);
    EXPECT_NEAR(static_cast<double>(r.gains.size()), 4875.0, 70.0);
}

TEST(DbDezipper, FadeOutPassesSmallGainsAndEndsAtZero)
{
    DbDezipper d = Make(48000);
    d.Reset(0);
    d.SetTarget(-96);
    const Ramp r = RunRamp(d);
    bool sawSmall = false;
    for (float g : r.gains)
        sawSmall = sawSmall || (g > 0.0f && g < 2.0e-5f);
    EXPECT_TRUE(sawSmall);
    EXPECT_EQ(d.Gain(), 0.0f);
    EXPECT_EQ(d.Tick(), 0.0f);
}

TEST(DbDezipper, TargetsBelowTheFloorEndAtExactlyZero)
{
    DbDezipper d = Make(48000);
    d.Reset(-20);
    d.SetTarget(-150);
    EXPECT_EQ(d.TargetDb(), -96.0f);
    RunRamp(d);
    EXPECT_EQ(d.Gain(), 0.0f);
}

TEST(DbDezipper, ResetJumpsWithoutARamp)
{
    const struct
    {
        float db;
        float gain;
    } cases[] = {{-96, 0.0f}, {-120, 0.0f}, {0, 1.0f}, {NAN, 0.0f}};
    for (const auto& c : cases)
    {
        DbDezipper d = Make(48000);
        d.Reset(c.db);
        EXPECT_TRUE(d.IsIdle());
        EXPECT_EQ(d.Tick(), c.gain) << c.db;
        EXPECT_EQ(d.Tick(), c.gain) << c.db;
    }
    DbDezipper d = Make(48000);
    d.Reset(-6);
    EXPECT_FLOAT_EQ(d.Tick(), std::pow(10.0f, -6.0f / 20.0f));
}

TEST(DbDezipper, RepeatedTargetDoesNotRestartTheRamp)
{
    DbDezipper a = Make(48000);
    DbDezipper b = Make(48000);
    a.Reset(-40);
    b.Reset(-40);
    a.SetTarget(0);
    b.SetTarget(0);
    for (int n = 0; n < 3000; ++n)
    {
        if (n % 10 == 3)
            b.SetTarget(0);
        if (n % 17 == 5)
            b.SetTarget(NAN);
        ASSERT_EQ(a.Tick(), b.Tick()) << n;
    }
}

TEST(TimeMs, FollowsTheWallClock)
{
    const auto chronoMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto first = vorn::timeMs();
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(chronoMs()), 1000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto second = vorn::timeMs();
    EXPECT_GE(second - first, 49u);
    EXPECT_LT(second - first, 10000u);  // a generous watchdog, not a timing assertion
}

}  // namespace
