// The bucket-brigade clock: ticks per sample with the fraction carried over,
// and the running sum of the last 1024 periods kept by differences, against
// the sum recomputed from the ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>

#include "plugins/effects/bbd/BbdClock.h"

namespace vorn::bbd::test {
namespace {

template <class Sum>
double RecomputedSum(const BbdClock<Sum>& clock)
{
    double sum = 0.0;
    for (float p : clock.Periods())
        sum += static_cast<double>(p);
    return sum;
}

TEST(BbdClock, FillSetsEveryStageAndTheSum)
{
    BbdClock<double> clock;
    clock.Fill(2.5e-5f);
    EXPECT_EQ(clock.Delay(), 1024.0 * static_cast<double>(2.5e-5f));
    EXPECT_EQ(clock.Index(), 0u);
    EXPECT_EQ(clock.CarriedFraction(), 0.0);
}

// 2.75 ticks a sample: 2, 3, 3, 3, 2, 3, 3, 3, ... (the fraction carried), so
// after n samples floor(2.75 n) stages have been replaced.
TEST(BbdClock, TicksFollowTheClockWithTheFractionCarried)
{
    BbdClock<double> clock;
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

// A million ticks of random periods: the running sum still equals the sum of
// the ring, closely in double and within float rounding in float.
TEST(BbdClock, RunningSumStaysTheSumOfTheRing)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> period(2e-6f, 2.5e-5f);
    std::uniform_real_distribution<double> ticks(0.2, 11.0);
    BbdClock<double> wide;
    BbdClock<float> narrow;
    wide.Fill(1e-5f);
    narrow.Fill(1e-5f);
    for (int n = 0; n < 200000; ++n)
    {
        const float p = period(random);
        const double t = ticks(random);
        wide.Advance(t, p);
        narrow.Advance(t, p);
    }
    EXPECT_NEAR(wide.Delay(), RecomputedSum(wide), 1e-15);
    EXPECT_NEAR(narrow.Delay(), RecomputedSum(narrow), 2e-7);  // of about 14 ms
}

}  // namespace
}  // namespace vorn::bbd::test
