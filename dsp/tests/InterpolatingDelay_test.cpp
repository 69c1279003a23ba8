#include "dsp/InterpolatingDelay.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using QmNumerics::InterpolatingDelay;

TEST(InterpolatingDelay, Sizing)
{
    const struct
    {
        unsigned int maxDelay;
        unsigned int size;
    } cases[] = {{0, 2}, {1, 4}, {100, 128}, {126, 128}, {127, 256}, {2400, 4096}};
    for (const auto& c : cases)
        EXPECT_EQ(InterpolatingDelay(c.maxDelay).Size(), c.size) << c.maxDelay;
    InterpolatingDelay d;
    EXPECT_THROW(d.SetMaxDelay(0x7FFFFFFFu), std::length_error);
    EXPECT_THROW(d.SetMaxDelay(0xFFFFFFFFu), std::length_error);
}

TEST(InterpolatingDelay, FractionalReads)
{
    InterpolatingDelay d(100);
    d.Put(1);
    d.Put(2);
    d.Put(3);
    EXPECT_EQ(d.Get(0), 3.0);
    EXPECT_EQ(d.Get(1), 2.0);
    EXPECT_EQ(d.Get(0.25), 2.75);
    EXPECT_EQ(d.Get(1.5), 1.5);
    EXPECT_EQ(d.Get(2), 1.0);
    EXPECT_EQ(d.Get(3), 0.0);
    d.Clear();
    for (double delay : {0.0, 0.5, 1.0, 2.0, 99.75, 100.0})
        EXPECT_EQ(d.Get(delay), 0.0) << delay;
}

// The owner reads before it writes, so a delay of d puts an impulse d + 1 samples
// after the input; fractional delays split it between two neighbours.
TEST(InterpolatingDelay, MeasuredLag)
{
    for (double delay : {0.0, 1.0, 7.0, 63.0, 10.25, 99.5})
    {
        InterpolatingDelay line(100);
        std::vector<double> out;
        for (int n = 0; n < 120; ++n)
        {
            out.push_back(line.Get(delay));
            line.Put(n == 0 ? 1.0f : 0.0f);
        }
        const int whole = static_cast<int>(delay);
        const double frac = delay - whole;
        for (int n = 0; n < 120; ++n)
        {
            double expected = 0.0;
            if (n == whole + 1)
                expected = 1.0 - frac;
            else if (n == whole + 2)
                expected = frac;
            EXPECT_EQ(out[n], expected) << "delay " << delay << " n " << n;
        }
    }
}

// At the largest delay the read is never the slot the next Put overwrites: over several
// trips round the ring every read returns the sample written maxDelay steps ago (and
// half a step less interpolates with the one after it). 126 is the tightest case (size
// exactly maxDelay + 2).
TEST(InterpolatingDelay, ReadingAtTheMaximumNeverSeesTheNewSample)
{
    for (unsigned int maxDelay : {126u, 100u, 1u, 2u})
    {
        InterpolatingDelay line(maxDelay);
        const int rounds = static_cast<int>(3 * line.Size() + maxDelay + 5);
        std::vector<float> written;
        for (int n = 0; n < rounds; ++n)
        {
            const int newest = static_cast<int>(written.size()) - 1;
            const double full = line.Get(maxDelay);
            const double half = line.Get(maxDelay - 0.5);
            const double older = newest - static_cast<int>(maxDelay) >= 0 ? written[newest - maxDelay] : 0.0;
            const double younger = newest - static_cast<int>(maxDelay) + 1 >= 0 ? written[newest - maxDelay + 1] : 0.0;
            ASSERT_EQ(full, older) << maxDelay << " " << n;
            ASSERT_EQ(half, 0.5 * younger + 0.5 * older) << maxDelay << " " << n;
            const float x = static_cast<float>(n + 1);  // a ramp: every slot differs
            line.Put(x);
            written.push_back(x);
        }
    }
}

TEST(InterpolatingDelay, UnsizedLineIsHarmless)
{
    InterpolatingDelay d;
    EXPECT_EQ(d.Get(0), 0.0);
    d.Put(0.5f);
    EXPECT_EQ(d.Get(0), 0.5);
}

}  // namespace
