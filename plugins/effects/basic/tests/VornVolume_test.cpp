// The volume loaded from the installed bundle through its Turtle and run in
// the test host: the 0.1 s ramp sample by sample, the ends of the range, a
// ramp restarted from the gain reached, the fade-in of the first activation
// only, recovery from non-finite input, and the checks of real hosts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "plugins/effects/basic/VornVolume.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::PluginInstance;
using volume_ports::kPlugin;

constexpr double kRate = 48000;
constexpr std::size_t kRamp = 4800;  // 0.1 s at 48 kHz

// The gain a setting in dB stands for: 10^(dB / 20), rounded to float.
float GainOf(double dB)
{
    return static_cast<float>(std::pow(10.0, dB / 20.0));
}

class VolumeTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(VolumeTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

// From a fresh instance at -6 dB: out[k] = in[k] g[k], g rising by one float
// increment per sample from the first sample on (so g[k] is (k+1)/4800 of the
// gain), landing on the gain exactly at sample 4799 and staying there; the
// same in every block plan.
TEST_F(VolumeTest, FirstActivationRampsLinearlyFromSilenceToTheGain)
{
    const std::vector<float> in = Noise(3 * kRamp, 0.5f, 11);
    const float target = GainOf(-6.0);
    for (host::BlockPlan plan :
         {host::BlockPlan::Fixed(64), host::BlockPlan::Fixed(4096), host::BlockPlan::Varying(1000, 7, 5)})
    {
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl("volume", -6.0f);
        const std::vector<float> out = Process(p, in, plan, [](std::uint64_t) {});
        const float increment = target / static_cast<float>(kRamp);
        float g = 0;
        for (std::size_t k = 0; k < kRamp - 1; ++k)
        {
            g += increment;
            ASSERT_EQ(out[k], in[k] * g) << "sample " << k;
            ASSERT_NEAR(g, (k + 1.0) / kRamp * 0.501187, 1e-4 * (k + 1.0) / kRamp * 0.501187) << k;
        }
        for (std::size_t k = kRamp - 1; k < in.size(); ++k)
            ASSERT_EQ(out[k], in[k] * target) << "sample " << k;
    }
}

// The settled gain for settings across and beyond the range.
TEST_F(VolumeTest, SettledGainIsTheControlInDecibelsClampedToItsRange)
{
    struct Case
    {
        float volume;
        double dB;  // what it acts as; the bottom of the range is silence
    };
    const Case cases[] = {{0.0f, 0.0},     {-6.0f, -6.0},   {30.0f, 30.0},    {100.0f, 30.0}, {1e30f, 30.0},
                          {-59.0f, -59.0}, {-60.0f, -60.0}, {-100.0f, -60.0}, {-1e30f, -60.0}};
    const std::vector<float> in(2 * kRamp, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.volume);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl("volume", c.volume);
        const std::vector<float> out = Process(p, in, 256);
        const float gain = c.dB <= -60.0 ? 0.0f : GainOf(c.dB);
        EXPECT_NEAR(out[kRamp - 2], gain * (kRamp - 1.0f) / kRamp, 1e-4 * gain);
        EXPECT_FLOAT_EQ(out[kRamp - 1], gain);
        for (std::size_t k = kRamp - 1; k < out.size(); ++k)
            ASSERT_EQ(out[k], out[kRamp - 1]) << k;
    }
    EXPECT_NEAR(GainOf(30.0), 31.6228f, 1e-4f);
}

// 0 dB settled, -6 dB, and back to 0 dB 1200 samples later: the second ramp
// starts from the gain reached and lasts a full 4800 samples.
TEST_F(VolumeTest, ChangeDuringARampRestartsAFullRampFromTheGainReached)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    const std::vector<float> in(12000, 1.0f);
    // Blocks of 600: -6 dB at sample 4800, back to 0 dB at sample 6000.
    const std::vector<float> out = Process(p, in, 600, [&](std::uint64_t b) {
        if (b == 8)
            p.SetControl("volume", -6.0f);
        if (b == 10)
            p.SetControl("volume", 0.0f);
    });
    EXPECT_EQ(out[4799], 1.0f);
    const float half = GainOf(-6.0);
    const float reached = out[5999];
    EXPECT_NEAR(reached, 1.0f - 0.25f * (1.0f - half), 1e-4f);
    EXPECT_NEAR(out[6000], reached + (1.0f - reached) / kRamp, 1e-7f);
    for (std::size_t k = 0; k < kRamp - 1; ++k)
        ASSERT_NEAR(out[6000 + k], reached + (1.0 - reached) * (k + 1.0) / kRamp, 1e-4) << k;
    EXPECT_EQ(out[6000 + kRamp - 1], 1.0f);
}

// An empty block still reads the control: a value set for it is taken (and a
// NaN afterwards keeps it), though no sample passes.
TEST_F(VolumeTest, EmptyBlockStartsTheRamp)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.Activate();
    p.SetControl("volume", -6.0f);
    p.Run(0);
    p.SetControl("volume", std::numeric_limits<float>::quiet_NaN());
    const std::vector<float> out = Process(p, std::vector<float>(2 * kRamp, 1.0f), 256);
    EXPECT_EQ(out.back(), GainOf(-6.0));
}

// Only construction starts from silence: after deactivate and activate the
// gain carries on where it was.
TEST_F(VolumeTest, ReactivationKeepsTheGain)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("volume", -6.0f);
    Process(p, std::vector<float>(2 * kRamp, 1.0f), 256);
    p.Deactivate();
    p.Activate();
    const std::vector<float> out = Process(p, std::vector<float>(64, 1.0f), 64);
    EXPECT_EQ(out[0], GainOf(-6.0));
}

// A 1 kHz sine at -6 dB: the level after the ramp is 6.00 dB down.
TEST_F(VolumeTest, SineLevelDropsBySixDecibels)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("volume", -6.0f);
    const std::vector<float> in = Sine(1000.0, kRate, 48000, 0.5);
    const std::vector<float> out = Process(p, in, 256);
    double sumIn = 0, sumOut = 0;
    for (std::size_t k = kRamp; k < in.size(); ++k)
    {
        sumIn += static_cast<double>(in[k]) * in[k];
        sumOut += static_cast<double>(out[k]) * out[k];
    }
    EXPECT_NEAR(10.0 * std::log10(sumOut / sumIn), -6.00, 0.01);
}

// A NaN or infinite input sample silences its block only.
TEST_F(VolumeTest, NonFiniteInputSilencesItsBlockOnly)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        std::vector<float> in(3 * kRamp, 0.5f);
        in[kRamp + 10] = bad;
        const std::vector<float> out = Process(p, in, 256);
        const std::size_t block = (kRamp + 10) / 256 * 256;
        for (std::size_t k = block; k < block + 256; ++k)
            ASSERT_EQ(out[k], 0.0f) << k;
        for (std::size_t k = block + 256; k < out.size(); ++k)
            ASSERT_EQ(out[k], 0.5f) << k;
    }
}

std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications)
{
    PluginInstance p(h, kPlugin.uri, o);
    p.SetControl("volume", 12.0f);
    const std::vector<float> out = Process(p, Noise(3 * kRamp, 0.25f, 5), 256, [&](std::uint64_t b) {
        if (b == 10)
            p.SetControl("volume", -20.0f);
        if (b == 25)
            p.SetControl("volume", 3.0f);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(VolumeTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(VolumeTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(VolumeTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::effects::test
