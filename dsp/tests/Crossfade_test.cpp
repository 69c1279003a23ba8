// The crossfade's weights: about 10 ms at every rate, a raised cosine that
// starts and ends flat, from the old path alone to the new path alone.
#include "dsp/Crossfade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vorn {
namespace {

TEST(Crossfade, LastsTenMillisecondsAndStartsAndEndsFlat)
{
    for (double rate : {8000.0, 44100.0, 48000.0, 192000.0})
    {
        SCOPED_TRACE(rate);
        Crossfade fade;
        fade.SetSampleRate(rate);
        EXPECT_EQ(fade.Length(), static_cast<std::uint32_t>(std::round(0.01 * rate)));
        EXPECT_FALSE(fade.Active());
        EXPECT_EQ(fade.Mix(1.0, 3.0), 3.0);  // no fade: the new path

        fade.Start();
        std::vector<double> w;  // the new path's weight: mixing 0 (old) and 1 (new)
        while (fade.Active())
            w.push_back(fade.Mix(0.0, 1.0));
        ASSERT_EQ(w.size(), fade.Length());
        EXPECT_EQ(w.back(), 1.0);
        EXPECT_NEAR(w[w.size() / 2 - 1], 0.5, 2.0 / static_cast<double>(w.size()));
        for (std::size_t i = 1; i < w.size(); ++i)
            EXPECT_GT(w[i], w[i - 1]) << i;
        // Slope at the ends against the middle: a raised cosine is flat where it
        // joins the steady paths (a linear fade would have the same slope throughout).
        const double middleSlope = w[w.size() / 2] - w[w.size() / 2 - 1];
        EXPECT_LT(w[0], 0.05 * middleSlope);
        EXPECT_LT(1.0 - w[w.size() - 2], 0.05 * middleSlope);
        EXPECT_NEAR(middleSlope, std::numbers::pi / 2.0 / static_cast<double>(w.size()), 1e-3 * middleSlope);
        EXPECT_EQ(fade.Mix(0.0, 1.0), 1.0);
    }
}

// A switch flipped back mid-fade turns the fade around where it is: the mix
// moves on by no more than one sample's step of the fade.
TEST(Crossfade, ReverseContinuesFromTheWeightReached)
{
    Crossfade fade;
    fade.SetSampleRate(48000);
    const double maxStep = std::numbers::pi / 2.0 / fade.Length();
    for (std::uint32_t turnAt : {1u, 100u, 240u, 479u})
    {
        SCOPED_TRACE(turnAt);
        fade.Start();
        double last = 0.0;
        for (std::uint32_t i = 0; i < turnAt; ++i)
            last = fade.Mix(0.0, 1.0);
        fade.Reverse();  // now 1 is the old path and 0 the new one
        const double next = fade.Mix(1.0, 0.0);
        EXPECT_LE(std::fabs(next - last), maxStep * 1.01);
        while (fade.Active())
            last = fade.Mix(1.0, 0.0);
        EXPECT_EQ(last, 0.0);
    }
}

TEST(Crossfade, FinishEndsAFadeAtOnce)
{
    Crossfade fade;
    fade.SetSampleRate(48000);
    fade.Start();
    fade.Mix(0.0, 1.0);
    fade.Finish();
    EXPECT_FALSE(fade.Active());
    EXPECT_EQ(fade.Mix(0.25, 0.75), 0.75);
}

}  // namespace
}  // namespace vorn
