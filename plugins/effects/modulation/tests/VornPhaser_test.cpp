// The phaser, loaded from the installed bundle through its Turtle and run in
// the test host: depth 0 passes the input untouched, full depth follows a
// reference of the recursion, the notches sit where four all-pass stages turn
// the phase by a half and one and a half turns, bad control values, and the
// checks of real hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "plugins/effects/modulation/VornPhaser.ports.h"
#include "plugins/effects/tests/BadControlValues.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::PluginInstance;
using phaser_ports::kPlugin;

constexpr double kRate = 48000;

// The phaser written out again, in double except for the LFO phase, which
// the plug-in keeps in float (its rounding decides where the sweep is).
class Reference
{
public:
    explicit Reference(float rateHz) : increment_(rateHz / static_cast<float>(kRate)) {}

    double Step(double x, double depth)
    {
        const double t = phase_ <= 0.5f ? 2.0 * phase_ : 2.0 - 2.0 * phase_;
        phase_ += increment_;
        if (phase_ >= 1.0f)
            phase_ -= 1.0f;
        const double f = (1.0 / (7.916288e-3 - 5.645222e-3 * t) + 73.67817) * (1.0 + std::sqrt(2.0));
        const double tangent = std::tan(M_PI * f / kRate);
        const double a = (tangent - 1.0) / (tangent + 1.0);
        const double feedback = -std::pow(10.0, -7.0 / 20.0);
        const double v0 = (1.0 - feedback) * x - feedback * s_;
        double v = v0;
        for (double& z : z_)
        {
            const double y = a * v + z;
            z = v - a * y;
            v = y;
        }
        s_ = 0.5 * (v + v0);
        return (1.0 - depth) * x + depth * s_;
    }

private:
    float phase_ = 0.0f;
    float increment_;
    double z_[4] = {};
    double s_ = 0.0;
};

// The frequency (Hz) at which each of the four all-pass stages with break
// frequency fb turns the phase by `turnPerStage` radians: a notch where the
// four together reach an odd multiple of pi.
double NotchHz(double fb, double turnPerStage)
{
    const double tangent = std::tan(M_PI * fb / kRate);
    return kRate / M_PI * std::atan(tangent * std::tan(turnPerStage / 2.0));
}

double BreakHz(double t)
{
    return (1.0 / (7.916288e-3 - 5.645222e-3 * t) + 73.67817) * (1.0 + std::sqrt(2.0));
}

class PhaserTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(PhaserTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

TEST_F(PhaserTest, AnIndexBeyondTheTableIsRefused)
{
    host::Host h({MainBundle()});
    PluginInstance p(h, kPlugin.uri);
    float buffer[64] = {};
    p.ConnectPortRaw(4, buffer);
    p.Activate();  // connect_port is a real-time callback: its message is written later, here at activation
    const auto errors = h.Log().Texts(host::LogLevel::Error);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Invalid port id"), 1);
}

TEST_F(PhaserTest, DepthZeroPassesTheInputUnchanged)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    p.SetControl("rate", 3.0f);
    p.SetControl("depth", 0.0f);
    const std::vector<float> in = Noise(48000, 0.5f);
    EXPECT_EQ(Process(p, in, 100), in);
}

// Full depth for a second, then a ramp to half depth over 0.1 s: the output
// follows the reference recursion within 1e-4 for 2 s of noise.
TEST_F(PhaserTest, OutputFollowsTheReferenceRecursion)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    p.SetControl("rate", 1.0f);
    p.SetControl("depth", 1.0f);
    const std::vector<float> in = Noise(96000, 0.5f);
    const std::vector<float> out = Process(p, in, 64, [&](std::uint64_t b) {
        if (b == 750)
            p.SetControl("depth", 0.5f);
    });
    Reference ref(1.0f);
    double worst = 0.0;
    for (std::size_t n = 0; n < in.size(); ++n)
    {
        // The ramp starts with the block at sample 48000 and lasts 4800 samples.
        const double k = n < 48000 ? 0.0 : std::min<double>(static_cast<double>(n - 48000 + 1), 4800.0);
        const double depth = 1.0 - 0.5 * k / 4800.0;
        worst = std::max(worst, std::fabs(out[n] - ref.Step(in[n], depth)));
    }
    EXPECT_LT(worst, 1e-4);
}

// Sines probe the output near the notches the sweep's ends predict: at the
// start (the LFO at the bottom, 483 Hz) and half a cycle later at 0.1 Hz
// (the top, 1241 Hz, where the triangle turns). The quietest probe is the
// predicted notch, within the grid step and the LFO's drift over the window.
TEST_F(PhaserTest, NotchesSitWhereTheStagesTurnThePhaseByOddHalfTurns)
{
    struct Case
    {
        double windowCentreSeconds;
        double t;
        double turnPerStage;
        double stepHz;
        double toleranceHz;
    };
    const Case cases[] = {
        {0.025, 0.0, M_PI / 4, 2.0, 4.0},
        {0.025, 0.0, 3 * M_PI / 4, 5.0, 10.0},
        {5.0, 1.0, M_PI / 4, 2.0, 6.0},
    };
    const std::size_t window = 2400;
    for (const Case& c : cases)
    {
        const double predicted = NotchHz(BreakHz(c.t), c.turnPerStage);
        SCOPED_TRACE(::testing::Message() << "predicted notch " << predicted << " Hz");
        const auto centre = static_cast<std::size_t>(c.windowCentreSeconds * kRate);
        const std::size_t from = centre > window / 2 + 480 ? centre - window / 2 : 480;
        double quietest = 0.0;
        double quietestGain = 1e9;
        double loudest = 0.0;
        for (double f = predicted - 10 * c.stepHz; f <= predicted + 10 * c.stepHz; f += c.stepHz)
        {
            PluginInstance p(MainHost(), kPlugin.uri);
            p.SetControl("rate", 0.1f);
            p.SetControl("depth", 1.0f);
            std::vector<float> out = Process(p, Sine(f, kRate, from + window, 0.5), 256);
            const double gain = FittedSineGain(out, f, kRate, from, 0.5);
            loudest = std::max(loudest, gain);
            if (gain < quietestGain)
            {
                quietestGain = gain;
                quietest = f;
            }
        }
        EXPECT_NEAR(quietest, predicted, c.toleranceHz);
        EXPECT_LT(ToDb(quietestGain), ToDb(loudest) - 15.0) << "a notch, not a gentle dip";
    }
}

TEST_F(PhaserTest, BadControlValuesActAsTheValueTheyStandFor)
{
    const BadValueSubject subjects[] = {{kPlugin, phaser_ports::kPorts}};
    EXPECT_EQ(ExpectBadControlValuesActAsTheValueTheyStandFor(subjects), 2);
}

// One input, rate and depth moving: the script the three checks replay.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    const std::vector<float> out = Process(p, Noise(48000, 0.3f), 100, [&](std::uint64_t b) {
        p.SetControl("rate", 0.1f + 0.05f * static_cast<float>(b % 120));
        p.SetControl("depth", (b / 60) % 2 ? 1.0f : 0.3f);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}
TEST_F(PhaserTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Scripted, {});
}
TEST_F(PhaserTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, {});
}
TEST_F(PhaserTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, {}, kPlugin.uri);
}
TEST_F(PhaserTest, OutputIsFiniteFromNaNFilledBuffers)
{
    ExpectFiniteOutput(Scripted, {});
}

}  // namespace
}  // namespace vorn::effects::test
