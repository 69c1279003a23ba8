/*
 * Checks a gain that moves to a new target in equal float steps, one per Step call. To starts a
 * ramp of Length samples, Jump moves at once, and Step advances the gain and returns it. Most
 * values are compared exactly, so the tests also fix the order of the float operations.
 */
#include "dsp/LinearRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using vorn::LinearRamp;

TEST(LinearRamp, LengthIsATenthOfASecondTruncated)
{
    struct Case
    {
        float rate;
        std::uint64_t length;
    };
    // A tenth of the rate is cut, not rounded: 9.99 Hz gives 0.999 and so length 0, while 10 Hz
    // gives 1.
    for (const Case c : {Case{48000.0f, 4800}, Case{44100.0f, 4410}, Case{96000.0f, 9600}, Case{8000.0f, 800},
                         Case{10.0f, 1}, Case{9.99f, 0}, Case{1.0f, 0}})
        EXPECT_EQ(LinearRamp(c.rate).Length(), c.length) << c.rate;
}

// The gain follows the float recurrence g[k+1] = g[k] + (target - start) / n
// exactly, the first sample already carrying one increment, and lands on the
// target exactly on the n-th sample.
TEST(LinearRamp, StepsByOneIncrementAndEndsOnTheTarget)
{
    LinearRamp ramp(48000.0f);
    const float target = 0.501187f;
    ramp.To(target);
    const float increment = target / 4800.0f;
    float expected = 0;
    // Stops one sample short, because 4799 rounded additions need not lead exactly to the target;
    // the last step is checked on its own below.
    for (int k = 0; k < 4799; ++k)
    {
        expected += increment;
        const float g = ramp.Step();
        ASSERT_EQ(g, expected) << k;
        ASSERT_NEAR(g, (k + 1) / 4800.0 * target, 1e-4 * (k + 1) / 4800.0 * target) << k;
    }
    EXPECT_TRUE(ramp.IsRamping());
    EXPECT_EQ(ramp.Step(), target);
    EXPECT_FALSE(ramp.IsRamping());
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(ramp.Step(), target);
}

TEST(LinearRamp, UnchangedTargetLeavesARampRunning)
{
    LinearRamp ramp(48000.0f);
    ramp.To(1.0f);
    for (int k = 0; k < 1000; ++k)
        ramp.Step();
    // A restart here would leave 4800 samples; continuing leaves 4800 - 1000 = 3800, so repeating
    // a target does not delay its arrival.
    ramp.To(1.0f);
    EXPECT_EQ(ramp.Remaining(), 3800u);
    for (int k = 0; k < 3800; ++k)
        ramp.Step();
    EXPECT_EQ(ramp.Current(), 1.0f);
    EXPECT_FALSE(ramp.IsRamping());
}

// A new target during a ramp starts a full-length ramp from the gain reached.
TEST(LinearRamp, NewTargetRestartsAFullRampFromTheGainReached)
{
    LinearRamp ramp(48000.0f);
    ramp.To(1.0f);
    for (int k = 0; k < 1200; ++k)
        ramp.Step();
    const float reached = ramp.Current();
    EXPECT_NEAR(reached, 0.25f, 1e-6f);
    ramp.To(0.0f);
    EXPECT_EQ(ramp.Remaining(), 4800u);
    // The new increment is taken from the gain actually reached, rounding included, not from the
    // ideal 0.25.
    EXPECT_EQ(ramp.Step(), reached + (0.0f - reached) / 4800.0f);
    for (int k = 1; k < 4800; ++k)
        ramp.Step();
    EXPECT_EQ(ramp.Current(), 0.0f);
}

TEST(LinearRamp, BelowTenHertzChangesApplyAtOnce)
{
    // At 5 Hz the length is 0, so there are no samples to spread the change over.
    LinearRamp ramp(5.0f);
    ramp.To(0.5f);
    EXPECT_FALSE(ramp.IsRamping());
    EXPECT_EQ(ramp.Step(), 0.5f);
}

TEST(LinearRamp, JumpSkipsTheRamp)
{
    LinearRamp ramp(48000.0f);
    ramp.To(1.0f);
    ramp.Step();
    // Jump must replace the target too, or the next Step would head back towards 1.
    ramp.Jump(-2.0f);
    EXPECT_FALSE(ramp.IsRamping());
    EXPECT_EQ(ramp.Step(), -2.0f);
    EXPECT_EQ(ramp.Target(), -2.0f);
}

// A target that is not a number would poison every later sample; it is ignored.
TEST(LinearRamp, NonFiniteTargetsAreIgnored)
{
    LinearRamp ramp(48000.0f);
    ramp.Jump(0.5f);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        ramp.To(bad);
        ramp.Jump(bad);
        EXPECT_EQ(ramp.Step(), 0.5f);
        EXPECT_FALSE(ramp.IsRamping());
    }
    ramp.To(1.0f);
    EXPECT_TRUE(ramp.IsRamping());
}

TEST(LinearRamp, StartsAtZeroAt44100)
{
    LinearRamp ramp;
    EXPECT_EQ(ramp.Current(), 0.0f);
    EXPECT_EQ(ramp.Target(), 0.0f);
    EXPECT_EQ(ramp.Length(), 4410u);
}

}  // namespace
