// The delay's line, driven directly (no host): its length after activation
// and after growth, the mappings from controls to settings, and silence at
// the feedback cap settling at a small constant instead of subnormal numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugins/effects/delays/VornDelay.h"
#include "testsupport/UridMapFeature.h"

namespace vorn::effects::test {
namespace {

constexpr double kRate = 48000;

using Urids = vorn::test::UridMapFeature;

struct Rig
{
    float delay = 10.0f, level = 100.0f, feedback = 0.0f;
    std::vector<float> in = std::vector<float>(256, 0.0f);
    std::vector<float> out = std::vector<float>(256, 0.0f);

    void Connect(VornDelay& d)
    {
        d.ConnectPort(0, &delay);
        d.ConnectPort(1, &level);
        d.ConnectPort(2, &feedback);
        d.ConnectPort(3, in.data());
        d.ConnectPort(4, out.data());
    }
};

TEST(DelayLine, TheMappingsFollowTheirLaws)
{
    EXPECT_EQ(VornDelay::SamplesFor(-5.0f, kRate), 1u);
    EXPECT_EQ(VornDelay::SamplesFor(0.0f, kRate), 1u);
    EXPECT_EQ(VornDelay::SamplesFor(10.0f, kRate), 480u);
    EXPECT_EQ(VornDelay::SamplesFor(4000.0f, 44100), 176400u);
    EXPECT_EQ(VornDelay::SamplesFor(1e9f, kRate), 192000u);
    EXPECT_EQ(VornDelay::LevelGainFor(50.0f), 0.25f);
    EXPECT_EQ(VornDelay::LevelGainFor(-50.0f), 0.25f);
    EXPECT_EQ(VornDelay::LevelGainFor(150.0f), 1.0f);
    EXPECT_EQ(VornDelay::FeedbackGainFor(50.0f), 0.25f);
    EXPECT_EQ(VornDelay::FeedbackGainFor(100.0f), VornDelay::kFeedbackCap);
    EXPECT_EQ(VornDelay::FeedbackGainFor(-100.0f), VornDelay::kFeedbackCap);
    EXPECT_FLOAT_EQ(VornDelay::FeedbackGainFor(99.9f), 0.998001f);
}

// 1.6 s plus 2 samples after activation; a longer delay grows the line to
// D + 2 within the room reserved at instantiation; the next activation
// shrinks it back.
TEST(DelayLine, TheLineGrowsForLongDelaysAndShrinksOnActivation)
{
    Urids urids;
    VornDelay d(kRate, "/tmp", urids.Features());
    Rig rig;
    rig.Connect(d);
    d.Activate();
    d.Run(64);
    EXPECT_EQ(d.LineLength(), 76802u);
    rig.delay = 3000.0f;
    d.Run(64);
    EXPECT_EQ(d.DelaySamples(), 144000u);
    EXPECT_EQ(d.LineLength(), 144002u);
    rig.delay = 4000.0f;
    d.Run(64);
    EXPECT_EQ(d.LineLength(), 192002u);
    rig.delay = 1000.0f;
    d.Run(64);
    EXPECT_EQ(d.LineLength(), 192002u) << "a line is never shortened while running";
    d.Deactivate();
    d.Activate();
    d.Run(64);
    EXPECT_EQ(d.LineLength(), 76802u);
}

// Full feedback and 20 s of silence after a note, on the shortest loop (two
// samples, so without the offset the note would decay far into subnormal
// numbers): the line holds none, and the output stays bounded. Run with
// flush-to-zero off, so that only the offset can keep the line clean.
TEST(DelayLine, SilenceAtTheFeedbackCapLeavesNoSubnormalInTheLine)
{
    Urids urids;
    VornDelay d(kRate, "/tmp", urids.Features());
    Rig rig;
    rig.delay = 0.0f;
    rig.feedback = 100.0f;
    rig.Connect(d);
    d.Activate();
    for (std::size_t n = 0; n < rig.in.size(); ++n)
        rig.in[n] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(n)));
    d.Run(256);
    std::fill(rig.in.begin(), rig.in.end(), 0.0f);
    float largest = 0.0f;
    for (int b = 0; b < 20 * 48000 / 256; ++b)
    {
        d.Run(256);
        for (float v : rig.out)
            largest = std::max(largest, std::fabs(v));
    }
    EXPECT_LT(largest, 10.0f);
    int subnormal = 0;
    d.VisitLine([&](float v) { subnormal += std::fpclassify(v) == FP_SUBNORMAL; });
    EXPECT_EQ(subnormal, 0);
}

}  // namespace
}  // namespace vorn::effects::test
