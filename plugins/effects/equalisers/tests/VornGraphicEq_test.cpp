// The graphic equaliser loaded from the installed bundle through its Turtle
// and run in the test host: identity at 0 dB, band figures measured on sines,
// a full-range band move through the dezipper, the level, other host rates,
// in place, late connection and the checks of real hosts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/effects/equalisers/VornGraphicEq.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using graphiceq_ports::kPlugin;
using host::InstanceOptions;
using host::PluginInstance;

constexpr double kRate = 48000;

std::string Band(int i)
{
    return "band_" + std::to_string(i);
}

class GraphicEqTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(GraphicEqTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    EXPECT_EQ(p.Ports().size(), 10u);
}

TEST_F(GraphicEqTest, EveryBandAtZeroIsIdentity)
{
    for (double rate : {32000.0, 44100.0, 48000.0, 96000.0})
    {
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions(rate));
        const std::vector<float> in = Noise(20000, 0.5f, 7);
        const std::vector<float> out = Process(p, in, 100);
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(out[i], in[i], 1e-6) << rate << " Hz, sample " << i;
    }
}

TEST_F(GraphicEqTest, BandGainsMeasuredOnSines)
{
    struct Case
    {
        int band;
        float dB;
        double hz;
        double expectedDb;
        double tolerance;
    };
    const Case cases[] = {
        {4, 12, 800, 12.0, 0.02}, {4, 12, 566, 6.0, 0.1},     {4, 12, 1131, 6.0, 0.1},  {4, 12, 400, 0.0, 0.1},
        {4, 12, 1600, 0.0, 0.1},  {7, 12, 4525, 6.0, 0.1},    {7, 12, 20000, 6.0, 0.1}, {1, 6, 70.7, 3.0, 0.1},
        {1, 6, 141.4, 3.0, 0.1},  {2, -15, 200, -15.0, 0.02},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "band " << c.band << " at " << c.dB << " dB, " << c.hz << " Hz");
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl(Band(c.band), c.dB);
        EXPECT_NEAR(ToDb(MeasureGain(p, c.hz)), c.expectedDb, c.tolerance);
    }
}

// -15 to +15 dB: the band's gain ramps through the dezipper in 24 segments of
// 65 samples (1560), after which the band is the +15 dB design.
TEST_F(GraphicEqTest, AFullRangeMoveRampsIn1560Samples)
{
    const std::size_t change = 9600;
    auto run = [&](std::size_t measureFrom) {
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl("band_4", -15.0f);
        const std::vector<float> out = Process(p, Sine(800, kRate, measureFrom + 2400, 0.1), 64, [&](std::uint64_t b) {
            if (b == change / 64)
                p.SetControl("band_4", 15.0f);
        });
        return ToDb(FittedSineGain(
            std::vector<float>(out.begin() + static_cast<std::ptrdiff_t>(measureFrom), out.end()), 800, kRate, 0, 0.1));
    };
    // A sine window that starts after the ramp and the filter's settling.
    EXPECT_NEAR(run(change + 1560 + 4800), 15.0, 0.1);
    // A window that starts early shows less.
    EXPECT_LT(run(change + 200), 14.0);
}

TEST_F(GraphicEqTest, LevelAttenuatesWithoutMuting)
{
    for (float level : {-30.0f, 12.0f})
    {
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl("level", level);
        EXPECT_NEAR(ToDb(MeasureGain(p, 1000)), level, 0.01);
    }
}

// At rates the bands were not laid out for, the output stays finite with
// every band at either end of its range.
TEST_F(GraphicEqTest, LowRatesGiveFiniteOutput)
{
    for (double rate : {8000.0, 22050.0, 32000.0})
    {
        for (float dB : {15.0f, -15.0f})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, " << dB << " dB");
            PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions(rate));
            for (int b = 1; b <= 7; ++b)
                p.SetControl(Band(b), dB);
            const std::vector<float> out = Process(p, Noise(static_cast<std::size_t>(rate), 0.5f, 2), 256);
            EXPECT_TRUE(host::Measure(out).finite);
            EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        }
    }
}

// Noise while the bands and the level move.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    const std::vector<float> out = Process(p, Noise(48000, 0.3f, 3), 100, [&](std::uint64_t b) {
        for (int i = 1; i <= 7; ++i)
            p.SetControl(Band(i), static_cast<float>((b / 7 + 3 * i) % 31) - 15.0f);
        p.SetControl("level", static_cast<float>(b % 60) - 30.0f);
        if (b % 50 == 25)
            p.Run(0);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(GraphicEqTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Scripted, WorkerlessOptions());
}
TEST_F(GraphicEqTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, WorkerlessOptions());
}
TEST_F(GraphicEqTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::effects::test
