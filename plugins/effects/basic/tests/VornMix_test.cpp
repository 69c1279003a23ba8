// The mix loaded from the installed bundle through its Turtle and run in the
// test host: the four channel gains for a table of settings, polarity
// cancellation, a pan ramp, no fade-in after activation, in place equal to out
// of place on both outputs, recovery from non-finite input, and the checks of
// real hosts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "plugins/effects/basic/VornMix.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::PluginInstance;
using mix_ports::kPlugin;

constexpr double kRate = 48000;
constexpr std::size_t kRamp = 4800;

class MixTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(MixTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

// The four gains, read with one input at 1 and the other at 0, from the first
// sample after activation on (no fade-in), for settings across and beyond
// the ranges: a centred input keeps its whole trim on both sides, a pan
// attenuates only the far side, polarity 0 inverts, -60 dB mutes.
TEST_F(MixTest, ChannelGainsFollowTrimPanAndPolarity)
{
    struct Case
    {
        float trim1, pan1, polarity1, trim2, pan2, polarity2;
        double l1, r1, l2, r2;  // expected gains
    };
    const double m6 = std::pow(10.0, -6.0 / 20.0), p30 = std::pow(10.0, 30.0 / 20.0);
    const Case cases[] = {
        {0, 0, 1, 0, 0, 1, 1, 1, 1, 1},
        {0, 1, 1, 0, -1, 1, 0, 1, 1, 0},
        {0, 0.5f, 1, 0, -0.25f, 1, 0.5, 1, 1, 0.75},
        {-6, 0, 1, 30, 0.5f, 0, m6, m6, -0.5 * p30, -p30},
        {-60, 0, 1, 0, 0, 0, 0, 0, -1, -1},
        {100, 5, 1, -100, -5, 1, 0, p30, 0, 0},
        {0, -0.5f, 0, 0, 0, 0.3f, -1, -0.5, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.trim1 << " " << c.pan1 << " " << c.polarity1 << " / " << c.trim2 << " "
                                          << c.pan2 << " " << c.polarity2);
        for (int input = 0; input < 2; ++input)
        {
            PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
            p.SetControl("trim_1", c.trim1);
            p.SetControl("pan_1", c.pan1);
            p.SetControl("polarity_1", c.polarity1);
            p.SetControl("trim_2", c.trim2);
            p.SetControl("pan_2", c.pan2);
            p.SetControl("polarity_2", c.polarity2);
            const std::vector<float> one(256, 1.0f), zero(256, 0.0f);
            const StereoSignal out = input == 0 ? ProcessStereo(p, one, zero) : ProcessStereo(p, zero, one);
            const double left = input == 0 ? c.l1 : c.l2;
            const double right = input == 0 ? c.r1 : c.r2;
            for (std::size_t k = 0; k < one.size(); ++k)
            {
                ASSERT_NEAR(out.left[k], left, 1e-6 * std::fabs(left)) << "input " << input + 1 << ", sample " << k;
                ASSERT_NEAR(out.right[k], right, 1e-6 * std::fabs(right)) << "input " << input + 1 << ", sample " << k;
            }
        }
    }
}

TEST_F(MixTest, DefaultsSumBothInputsOnBothSides)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    const std::vector<float> a = Noise(1000, 0.4f, 1), b = Noise(1000, 0.4f, 2);
    const StereoSignal out = ProcessStereo(p, a, b);
    for (std::size_t k = 0; k < a.size(); ++k)
    {
        ASSERT_EQ(out.left[k], a[k] + b[k]) << k;
        ASSERT_EQ(out.right[k], a[k] + b[k]) << k;
    }
}

TEST_F(MixTest, OppositePolaritiesCancel)
{
    for (float trim : {0.0f, -13.0f, 30.0f})
    {
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl("trim_1", trim);
        p.SetControl("trim_2", trim);
        p.SetControl("polarity_1", 0.0f);
        const std::vector<float> a = Noise(2000, 0.5f, 4);
        const StereoSignal out = ProcessStereo(p, a, a);
        for (std::size_t k = 0; k < a.size(); ++k)
        {
            ASSERT_LE(std::fabs(out.left[k]), 1e-7f) << k;
            ASSERT_LE(std::fabs(out.right[k]), 1e-7f) << k;
        }
    }
}

// Pan of input 1 from 0 to 1: its left gain falls linearly to 0 over 4800
// samples, its right gain does not move.
TEST_F(MixTest, PanMoveRampsOnlyTheFarSide)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    const std::vector<float> one(3 * kRamp, 1.0f), zero(3 * kRamp, 0.0f);
    const std::size_t from = 960;  // block 15 of 64
    const StereoSignal out = ProcessStereo(p, one, zero, 64, [&](std::uint64_t b) {
        if (b == from / 64)
            p.SetControl("pan_1", 1.0f);
    });
    for (std::size_t k = 0; k < from; ++k)
        ASSERT_EQ(out.left[k], 1.0f) << k;
    for (std::size_t k = 0; k < kRamp - 1; ++k)
        ASSERT_NEAR(out.left[from + k], 1.0 - (k + 1.0) / kRamp, 1e-4) << k;
    for (std::size_t k = from + kRamp - 1; k < one.size(); ++k)
        ASSERT_EQ(out.left[k], 0.0f) << k;
    for (std::size_t k = 0; k < one.size(); ++k)
        ASSERT_EQ(out.right[k], 1.0f) << k;
}

// After deactivate and activate, new settings apply from the first sample.
TEST_F(MixTest, ActivationJumpsToTheSettings)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    const std::vector<float> one(256, 1.0f), zero(256, 0.0f);
    ProcessStereo(p, one, zero);
    p.Deactivate();
    p.SetControl("trim_1", -6.0f);
    p.SetControl("pan_1", -1.0f);
    p.Activate();
    const StereoSignal out = ProcessStereo(p, one, zero);
    EXPECT_NEAR(out.left[0], std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_EQ(out.right[0], 0.0f);
}

// Both outputs sharing the inputs' buffers (left on input 1, right on input 2)
// give the same samples as separate buffers, while the gains ramp and after.
TEST_F(MixTest, InPlaceEqualsOutOfPlace)
{
    const std::vector<float> a = Noise(3 * kRamp, 0.4f, 5), b = Noise(3 * kRamp, 0.4f, 6);
    StereoSignal results[2];
    for (int inPlace = 0; inPlace < 2; ++inPlace)
    {
        InstanceOptions o = WorkerlessOptions();
        o.inPlace = inPlace != 0;
        PluginInstance p(MainHost(), kPlugin.uri, o);
        p.SetControl("pan_1", -0.3f);
        p.SetControl("pan_2", 0.6f);
        p.SetControl("polarity_2", 0.0f);
        results[inPlace] = ProcessStereo(p, a, b, 256, [&](std::uint64_t block) {
            if (block == 20)
            {
                p.SetControl("trim_1", 6.0f);
                p.SetControl("pan_2", -1.0f);
            }
        });
    }
    EXPECT_EQ(results[1].left, results[0].left);
    EXPECT_EQ(results[1].right, results[0].right);
}

// A NaN or infinite sample on either input silences both outputs for that
// block only.
TEST_F(MixTest, NonFiniteInputSilencesItsBlockOnly)
{
    for (int input = 0; input < 2; ++input)
    {
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()})
        {
            PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
            std::vector<float> a(1024, 0.25f), b(1024, 0.5f);
            (input == 0 ? a : b)[300] = bad;
            const StereoSignal out = ProcessStereo(p, a, b, 256);
            for (std::size_t k = 0; k < a.size(); ++k)
            {
                const float want = k >= 256 && k < 512 ? 0.0f : 0.75f;
                ASSERT_EQ(out.left[k], want) << k;
                ASSERT_EQ(out.right[k], want) << k;
            }
        }
    }
}

std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications)
{
    PluginInstance p(h, kPlugin.uri, o);
    p.SetControl("trim_1", -3.0f);
    p.SetControl("pan_1", 0.4f);
    p.SetControl("pan_2", -0.7f);
    const std::vector<float> a = PluckedNote(110.0, kRate, 4 * kRamp), b = Noise(4 * kRamp, 0.2f, 8);
    const StereoSignal out = ProcessStereo(p, a, b, 256, [&](std::uint64_t block) {
        if (block == 30)
            p.SetControl("polarity_2", 0.0f);
        if (block == 50)
            p.SetControl("pan_1", -1.0f);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    // Both outputs, one after the other.
    std::vector<float> both = out.left;
    both.insert(both.end(), out.right.begin(), out.right.end());
    return both;
}

TEST_F(MixTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(MixTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(MixTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::effects::test
