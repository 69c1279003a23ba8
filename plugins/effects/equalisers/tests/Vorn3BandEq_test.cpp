// The three-band equaliser, mono and stereo, loaded from the installed bundle
// through its Turtle and run in the test host: flat knobs as identity, the
// knob figures measured on sines, the curve against the measured gains, its
// timing, long blocks and the allocation they may cause, stereo isolation, a
// stereo instance with one right port missing, in place, late connection and
// the checks of real hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "framework/Uris.h"
#include "plugins/effects/equalisers/Vorn3BandEq.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::Notification;
using host::PluginInstance;
using three_band_eq_ports::kMono;
using three_band_eq_ports::kPlugin;

constexpr double kRate = 48000;
constexpr std::uint64_t kHoldOffBlocks = 4800 / 64;  // 0.1 s in blocks of 64

void Knobs(PluginInstance& p, float bass, float mid, float treble)
{
    p.SetControl("bass", bass);
    p.SetControl("mid", mid);
    p.SetControl("treble", treble);
}

class ThreeBandEqTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(ThreeBandEqTest, TurtleDescribesBothPortTables)
{
    ExpectPortsMatchTable(kPlugin);
    ExpectPortsMatchTable(kMono);
    PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
    EXPECT_EQ(mono.Ports().size(), 8u);
    PluginInstance stereo(MainHost(), kPlugin.uri, WorkerlessOptions());
    EXPECT_EQ(stereo.Ports().size(), 10u);
    for (const char* uri : {kPlugin.uri, kMono.uri})
        EXPECT_EQ(MainHost().Properties(uri, false), std::vector<std::string>{uris::kFrequencyResponseVector}) << uri;
}

TEST_F(ThreeBandEqTest, FlatKnobsAreIdentityBitForBitAndAFlatCurve)
{
    const std::vector<float> left = Noise(9600, 0.9f, 1), right = Noise(9600, 0.9f, 2);
    PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
    EXPECT_EQ(Process(mono, left, 100), left);
    PluginInstance stereo(MainHost(), kPlugin.uri, WorkerlessOptions());
    const StereoSignal both = ProcessStereo(stereo, left, right, 100);
    EXPECT_EQ(both.left, left);
    EXPECT_EQ(both.right, right);
    for (PluginInstance* p : {&mono, &stereo})
    {
        const std::vector<double> v = RequestResponse(*p);
        ASSERT_EQ(v.size(), 68u);
        EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 4), (std::vector<double>{30, 20000, 20, -20}));
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(v[4 + i], 1.0) << i;
    }
}

TEST_F(ThreeBandEqTest, KnobFiguresMeasuredOnSines)
{
    struct Case
    {
        float bass, mid, treble;
        double hz, expectedDb;
    };
    const Case cases[] = {
        {10, 5, 5, 150, 10.0}, {10, 5, 5, 20, 19.9},    {5, 0, 5, 425, -15.0}, {5, 10, 5, 425, 15.0},
        {5, 5, 10, 1800, 5.0}, {5, 5, 10, 16000, 10.0}, {0, 5, 5, 150, -10.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.bass << "/" << c.mid << "/" << c.treble << " at " << c.hz << " Hz");
        PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
        Knobs(p, c.bass, c.mid, c.treble);
        EXPECT_NEAR(ToDb(MeasureGain(p, c.hz)), c.expectedDb, 0.1);
    }
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    Knobs(p, 10, 5, 5);
    const std::vector<double> v = RequestResponse(p);
    ASSERT_EQ(v.size(), 68u);
    EXPECT_NEAR(v[4], 9.92, 0.05);
}

// The curve is the audio's gain without the level, measured on sines at grid points.
TEST_F(ThreeBandEqTest, TheCurveIsTheMeasuredGainWithoutTheLevel)
{
    const float settings[][4] = {{10, 0, 10, -6}, {2, 8, 3, 4}, {7.5f, 5, 0, 0}};
    for (const auto& s : settings)
    {
        SCOPED_TRACE(::testing::Message() << s[0] << "/" << s[1] << "/" << s[2]);
        PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
        Knobs(p, s[0], s[1], s[2]);
        p.SetControl("level", s[3]);
        const std::vector<double> v = RequestResponse(p);
        ASSERT_EQ(v.size(), 68u);
        for (int i : {0, 13, 27, 40, 52, 60})
        {
            SCOPED_TRACE(ResponseGridHz(i));
            EXPECT_NEAR(ToDb(MeasureGain(p, ResponseGridHz(i))) - s[3], ToDb(v[4 + i]), 0.05);
        }
    }
}

TEST_F(ThreeBandEqTest, LevelAttenuatesWithoutMutingAndSendsNoCurve)
{
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    RunBlocks(p, 100, 64);
    p.ClearNotifications();
    p.SetControl("level", -40.0f);
    EXPECT_NEAR(ToDb(MeasureGain(p, 1000)), -40.0, 0.01);
    EXPECT_TRUE(ResponseNotifications(p).empty());
}

// A knob moved in every block sends nothing; the curve goes out once, in the
// block that holds the 4800th frame after the last move; a patch:Get is
// answered in its own block.
TEST_F(ThreeBandEqTest, TheCurveWaitsUntilTheKnobsRest)
{
    for (const char* knob : {"bass", "mid", "treble"})
    {
        SCOPED_TRACE(knob);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        RunBlocks(p, 100, 64);
        EXPECT_EQ(NotificationBlocks(ResponseNotifications(p)), std::vector<std::uint64_t>{kHoldOffBlocks - 1});
        p.ClearNotifications();
        RunBlocks(p, 1, 64);
        Process(p, Noise(64 * 400, 0.1f), 64, [&](std::uint64_t b) {
            if (b < 200)
                p.SetControl(knob, b % 2 ? 3.0f : 6.5f);
            if (b == 300)
                p.PatchGet(uris::kFrequencyResponseVector);
        });
        EXPECT_EQ(NotificationBlocks(ResponseNotifications(p)),
                  (std::vector<std::uint64_t>{101 + 199 + kHoldOffBlocks - 1, 101 + 300}));
    }
}

// Long blocks give what short ones give; the buffers grow only in a block
// longer than every earlier one, and never at fixed block lengths.
TEST_F(ThreeBandEqTest, LongBlocksAllocateOnlyWhenLongerThanEverBefore)
{
    for (const portgen::Plugin* plugin : {&kMono, &kPlugin})
    {
        SCOPED_TRACE(plugin->uri);
        const std::vector<float> in = Noise(40000, 0.5f, 6);
        PluginInstance shortBlocks(MainHost(), plugin->uri, WorkerlessOptions());
        Knobs(shortBlocks, 8, 2, 7);
        const std::vector<float> reference = Process(shortBlocks, in, 64);

        InstanceOptions o = WorkerlessOptions();
        o.maxBlock = 8192;
        PluginInstance p(MainHost(), plugin->uri, o);
        Knobs(p, 8, 2, 7);
        if (host::rt::Available())
            host::rt::Reset();
        const std::vector<std::uint32_t> lengths = {2048, 4096, 3000, 4096, 100, 8192, 5000};
        const std::vector<float> out = Process(p, in, host::BlockPlan::List(lengths), [](std::uint64_t) {});
        EXPECT_EQ(out, reference);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        if (!host::rt::Available())
            continue;
        const host::rt::Report report = host::rt::Snapshot();
        EXPECT_TRUE(StaysWithinRtPermissions(report, plugin->uri));
        ASSERT_EQ(report.blocks.size(), 2u) << report.Text();
        EXPECT_EQ(report.blocks[0].frames, 4096u);
        EXPECT_EQ(report.blocks[1].frames, 8192u);
        host::rt::Reset();
        Process(p, in, host::BlockPlan::List(lengths), [](std::uint64_t) {});
        EXPECT_TRUE(host::rt::Snapshot().blocks.empty());
    }
}

TEST_F(ThreeBandEqTest, StereoChannelsStayApart)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Knobs(p, 9, 1, 8);
    const std::vector<float> left = Noise(9600, 0.5f, 3);
    const StereoSignal out = ProcessStereo(p, left, std::vector<float>(left.size(), 0.0f), 64);
    EXPECT_EQ(out.right, std::vector<float>(left.size(), 0.0f));
}

// A stereo instance with one right port unconnected processes the left channel
// as usual and writes silence to a right output it has.
TEST_F(ThreeBandEqTest, StereoWithOneRightPortMissingProcessesTheLeft)
{
    const std::vector<float> left = Noise(9600, 0.5f, 3);
    PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
    Knobs(mono, 9, 1, 8);
    const std::vector<float> reference = Process(mono, left, 64);
    for (std::uint32_t missing : {8u, 9u})
    {
        SCOPED_TRACE(missing);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.DisconnectAudio(missing);
        Knobs(p, 9, 1, 8);
        const StereoSignal out = ProcessStereo(p, left, left, 64);
        EXPECT_EQ(out.left, reference);
        if (missing == 8)
        {
            EXPECT_EQ(out.right, std::vector<float>(left.size(), 0.0f));
        }
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// Noise while every control moves and the curve is asked for. Returns the left
// output, then the right one in stereo.
std::vector<float> Scripted(const portgen::Plugin& plugin, const InstanceOptions& o, host::Host& h,
                            std::size_t* notifications)
{
    PluginInstance p(h, plugin.uri, o);
    const std::size_t frames = 48000;
    const std::vector<float> left = Noise(frames, 0.3f, 3);
    const std::vector<float> right = Noise(frames, 0.3f, 4);
    auto before = [&](std::uint64_t b) {
        p.SetControl("bass", static_cast<float>(b % 110) / 11.0f);
        p.SetControl("mid", static_cast<float>(b % 23) / 2.3f);
        p.SetControl("treble", static_cast<float>(b % 37) / 3.7f);
        p.SetControl("level", static_cast<float>(b % 70) - 40.0f);
        if (b % 41 == 7)
            p.PatchGet(uris::kFrequencyResponseVector);
        if (b % 50 == 25)
            p.Run(0);
    };
    const std::vector<float> out = ProcessMonoOrStereo(p, left, right, 100, before);
    if (notifications)
        *notifications = ResponseNotifications(p).size();
    return out;
}

std::vector<float> ScriptedMono(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    return Scripted(kMono, o, h, notifications);
}

std::vector<float> ScriptedStereo(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    return Scripted(kPlugin, o, h, notifications);
}

// In place, ports connected after activation (the right ones too), atom ports
// unconnected, no options: the same samples on both channels.
TEST_F(ThreeBandEqTest, HostModesGiveTheSameOutput)
{
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(ScriptedMono, WorkerlessOptions()), 10u) << "curves sent";
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(ScriptedStereo, WorkerlessOptions()), 10u) << "curves sent";
}

TEST_F(ThreeBandEqTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(ScriptedMono, WorkerlessOptions());
    ExpectBothBuildsGiveTheSameOutput(ScriptedStereo, WorkerlessOptions());
}

TEST_F(ThreeBandEqTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(ScriptedMono, WorkerlessOptions(), kMono.uri);
    ExpectRunPassesTheRealTimeCheck(ScriptedStereo, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::effects::test
