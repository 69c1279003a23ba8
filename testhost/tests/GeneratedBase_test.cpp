// The generated port bases at work in a host: clamped controls, outputs whose
// value changes about 15 times per second (written every block, over the NaN
// the host fills in), atom buffers handed over whenever they are connected.
#include <gtest/gtest.h>

#include <cmath>

#include "testhost/probes/ProbeState.ports.h"
#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

TEST(GeneratedBase, OutputShowsANewValueEveryFiftiethBlockOf64FramesAt48kHz)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    PluginInstance p(host, ProbeUri("passthrough"));
    p.Activate();
    std::fill(p.AudioIn(0), p.AudioIn(0) + 64, 0.5f);
    for (int block = 1; block <= 49; ++block)
    {
        p.Run(64);
        ASSERT_EQ(p.Control("peak"), 0.0f) << "block " << block << ": 3200 samples have not passed";
    }
    p.Run(64);
    EXPECT_EQ(p.Control("peak"), 0.5f);
}

TEST(GeneratedBase, ControlsAreClampedToTheTablesRange)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    PluginInstance p(host, ProbeUri("passthrough"));
    p.SetControl("gain", 5.0f);  // above the maximum, 2
    p.Activate();
    std::fill(p.AudioIn(0), p.AudioIn(0) + 16, 0.25f);
    p.Run(16);
    EXPECT_EQ(p.AudioOut(0)[15], 0.5f);
    p.SetControl("gain", NAN);  // keeps the last value
    p.Run(16);
    EXPECT_EQ(p.AudioOut(0)[15], 0.5f);
}

// The level meter: -60 dB on connection and after activation, then every
// 1600 frames at 48 kHz the largest magnitude since the last update in dB,
// clamped to -60..20; written every block over the host's NaN.
TEST(GeneratedBase, LevelMeterShowsThePeakOfEach1600FramesInDbWithinItsRange)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    PluginInstance p(host, ProbeUri("passthrough"));
    p.Activate();
    const auto block = [&](float level, std::uint32_t frames = 64) {
        std::fill(p.AudioIn(0), p.AudioIn(0) + frames, 0.0f);
        p.AudioIn(0)[frames / 2] = level;
        p.Run(frames);
        return p.Control("vu");
    };
    for (int b = 1; b < 25; ++b)
        ASSERT_EQ(block(0.5f), -60.0f) << "block " << b << ": 1600 frames have not passed";
    EXPECT_NEAR(block(0.5f), 20.0f * std::log10(0.5f), 1e-4f);
    const auto after25 = [&](float level) {
        for (int b = 1; b < 25; ++b)
            block(level);
        return block(level);
    };
    EXPECT_NEAR(after25(0.25f), 20.0f * std::log10(0.25f), 1e-4f) << "each update starts afresh";
    EXPECT_EQ(after25(0.0f), -60.0f) << "silence rests at the minimum";
    EXPECT_EQ(after25(1e-4f), -60.0f) << "-80 dB is shown as the minimum";
    EXPECT_EQ(after25(1000.0f), 20.0f) << "+60 dB is shown as the maximum";
    // One long block crosses several updates; the shown value is the last one's.
    std::fill(p.AudioIn(0), p.AudioIn(0) + 4000, 0.0f);
    p.AudioIn(0)[100] = 1.0f;
    p.AudioIn(0)[3500] = 0.1f;
    p.Run(4000);
    EXPECT_NEAR(p.Control("vu"), -60.0f, 1e-6f) << "frames 1600..3199 after the update at 1600 are silent";
    p.Deactivate();
    p.Activate();
    EXPECT_EQ(p.Control("vu"), -60.0f) << "activation starts the meter afresh";
}

// A host may move the atom buffers after activate; the base hands the new ones
// to the framework, so messages in the new buffer are read and answers land there.
TEST(GeneratedBase, AtomBuffersConnectedAfterActivateAreUsed)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    InstanceOptions o;
    o.connectAfterActivate = true;
    PluginInstance p(host, probes::state::kUri, o);
    p.PatchGet(probes::state::kCurve);
    RunBlocks(p, 1, 64);
    ASSERT_TRUE(p.LastSet(probes::state::kCurve).has_value());
    EXPECT_EQ(p.LastSet(probes::state::kCurve)->numbers.size(), 8u);
}

}  // namespace
}  // namespace vorn::host::test
