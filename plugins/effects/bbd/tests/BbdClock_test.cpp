// The bucket-brigade clock: ticks per sample with the fraction carried over,
// and the delay, the sum of the last 1024 periods, against that sum added up
// afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "plugins/effects/bbd/BbdClock.h"

namespace vorn::bbd::test {
namespace {

double RecomputedSum(const BbdClock& clock)
{
    long double sum = 0.0L;
    for (float p : clock.Periods())
        sum += static_cast<long double>(p);
    return static_cast<double>(sum);
}

TEST(BbdClock, FillSetsEveryStageAndTheSum)
{
    BbdClock clock;
    clock.Fill(2.5e-5f);
    EXPECT_EQ(clock.Delay(), 1024.0 * static_cast<double>(2.5e-5f));
    EXPECT_EQ(clock.Index(), 0u);
    EXPECT_EQ(clock.CarriedFraction(), 0.0);
}

// 2.75 ticks a sample: 2, 3, 3, 3, 2, 3, 3, 3, ... (the fraction carried), so
// after n samples floor(2.75 n) stages have been replaced.
TEST(BbdClock, TicksFollowTheClockWithTheFractionCarried)
{
    BbdClock clock;
    clock.Fill(1.0f);
    std::uint32_t ticks = 0;
    for (int n = 1; n <= 1000; ++n)
    {
        clock.Advance(2.75, 0.5f);
        ticks = static_cast<std::uint32_t>(std::floor(2.75 * n));
        ASSERT_EQ(clock.Index(), ticks % 1024u) << n;
    }
    // 2750 ticks replaced every stage: the delay is 1024 new periods.
    EXPECT_EQ(clock.Delay(), 512.0);
    // Fewer than one tick a sample: the ring changes on some samples only.
    clock.Fill(1.0f);
    for (int n = 0; n < 10; ++n)
        clock.Advance(0.25, 0.5f);
    EXPECT_EQ(clock.Index(), 2u);
    EXPECT_EQ(clock.CarriedFraction(), 0.5);
    EXPECT_EQ(clock.Delay(), 1023.0);
}

// Millions of ticks of random periods, from under one to forty a sample (more
// than one burst of stores): the delay is still exactly the sum of the
// periods in the chip, the last 1024 the clock was given. (Ticks a sample in
// steps of 1/1024, so the fraction carried is exact here too; the periods' sum
// needs under 40 significant bits, so long double adds it up exactly.)
TEST(BbdClock, DelayStaysExactlyTheSumOfTheLastPeriods)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> period(2e-6f, 2.5e-5f);
    for (int most : {11, 40})
    {
        SCOPED_TRACE(most);
        std::uniform_int_distribution<int> ticks(205, most * 1024);
        BbdClock clock;
        clock.Fill(1e-5f);
        std::vector<float> given(BbdClock::kStages, 1e-5f);
        double fraction = 0.0;
        for (int n = 0; n < 200000; ++n)
        {
            const float p = period(random);
            const double t = ticks(random) / 1024.0;
            clock.Advance(t, p);
            const double acc = t + fraction;
            fraction = acc - std::floor(acc);
            given.insert(given.end(), static_cast<std::size_t>(acc), p);
            if (given.size() > 4 * BbdClock::kStages)
                given.erase(given.begin(), given.end() - BbdClock::kStages);
        }
        long double exact = 0.0L;
        for (auto p = given.end() - BbdClock::kStages; p != given.end(); ++p)
            exact += static_cast<long double>(*p);
        EXPECT_EQ(clock.Delay(), static_cast<double>(exact));
        EXPECT_EQ(clock.Delay(), RecomputedSum(clock));
        const std::array<float, BbdClock::kStages> periods = clock.Periods();
        EXPECT_TRUE(std::equal(periods.begin(), periods.end(), given.end() - BbdClock::kStages));
    }
}

}  // namespace
}  // namespace vorn::bbd::test
