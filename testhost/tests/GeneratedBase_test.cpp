// The generated port bases at work in a host: clamped controls, outputs whose
// value changes about 15 times per second (written every block, over the NaN
// the host fills in), atom buffers handed over whenever they are connected.
#include <gtest/gtest.h>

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
