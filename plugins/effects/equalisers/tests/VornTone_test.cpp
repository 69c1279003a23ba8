// The tone control, mono and stereo, loaded from the installed bundle through
// its Turtle and run in the test host: tone 0 as identity, the bass and treble
// sides measured on sines, the curve it sends against the measured gains, its
// timing, stereo isolation, a stereo instance with one right port missing,
// in place, late connection and the checks of real hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "framework/Uris.h"
#include "plugins/effects/equalisers/VornTone.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::Notification;
using host::PluginInstance;
using tone_ports::kMono;
using tone_ports::kPlugin;

constexpr double kRate = 48000;
constexpr std::uint64_t kHoldOffBlocks = 4800 / 64;  // 0.1 s in blocks of 64

class ToneTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(ToneTest, TurtleDescribesBothPortTables)
{
    ExpectPortsMatchTable(kPlugin);
    ExpectPortsMatchTable(kMono);
    PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
    EXPECT_EQ(mono.Ports().size(), 10u);
    PluginInstance stereo(MainHost(), kPlugin.uri, WorkerlessOptions());
    EXPECT_EQ(stereo.Ports().size(), 12u);
    for (const char* uri : {kPlugin.uri, kMono.uri})
        EXPECT_EQ(MainHost().Properties(uri, false), std::vector<std::string>{uris::kFrequencyResponseVector}) << uri;
}

TEST_F(ToneTest, MonoRefusesIndexTen)
{
    host::Host h({MainBundle()});
    PluginInstance p(h, kMono.uri, WorkerlessOptions());
    float buffer[64] = {};
    p.ConnectPortRaw(10, buffer);
    p.Activate();  // connect_port is a real-time callback: its message is written later, here at activation
    const auto errors = h.Log().Texts(host::LogLevel::Error);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Invalid port id"), 1);
}

TEST_F(ToneTest, ToneZeroIsIdentityAndAFlatCurve)
{
    const std::vector<float> left = Noise(9600, 0.5f, 1), right = Noise(9600, 0.5f, 2);
    PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
    const std::vector<float> out = Process(mono, left, 100);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(out[i], left[i], 1e-6) << i;
    PluginInstance stereo(MainHost(), kPlugin.uri, WorkerlessOptions());
    const StereoSignal both = ProcessStereo(stereo, left, right, 100);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_NEAR(both.left[i], left[i], 1e-6) << i;
        ASSERT_NEAR(both.right[i], right[i], 1e-6) << i;
    }
    for (PluginInstance* p : {&mono, &stereo})
    {
        const std::vector<double> v = RequestResponse(*p);
        ASSERT_EQ(v.size(), 68u);
        EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 4), (std::vector<double>{30, 20000, 20, -20}));
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(v[4 + i], 1.0) << i;
    }
}

// Full bass travel with 20 dB of compensation: the bass stays at its level and
// the treble drops by 20 dB, on the curve and in the audio.
TEST_F(ToneTest, FullBassTravelWithCompensation)
{
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    p.SetControl("tone", -1.0f);
    p.SetControl("low_compensation", -20.0f);
    const std::vector<double> v = RequestResponse(p);
    ASSERT_EQ(v.size(), 68u);
    EXPECT_NEAR(v[4], 1.0, 0.05);
    EXPECT_NEAR(v[4 + 63], 0.1, 0.005);
    EXPECT_NEAR(ToDb(MeasureGain(p, 10000)), -20.0, 0.2);
    EXPECT_NEAR(ToDb(MeasureGain(p, 50)), 0.0, 0.5);
}

// Full treble travel without compensation: 15 dB more treble, the bass as it was.
TEST_F(ToneTest, FullTrebleTravelBoostsBy15dB)
{
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    p.SetControl("tone", 1.0f);
    p.SetControl("high_compensation", 0.0f);
    EXPECT_NEAR(ToDb(MeasureGain(p, 16000)), 15.0, 0.2);
    EXPECT_NEAR(ToDb(MeasureGain(p, 40)), 0.0, 0.1);
}

// The curve is the audio's gain without the level, at every setting: measured
// on sines at grid points.
TEST_F(ToneTest, TheCurveIsTheMeasuredGainWithoutTheLevel)
{
    struct Setting
    {
        float tone, lowHz, lowComp, highHz, highComp, level;
    };
    const Setting settings[] = {
        {-0.5f, 480, -20, 1000, -15, 6},
        {-1.0f, 1000, -30, 1000, -15, -10},
        {0.7f, 500, -20, 110, -10, 0},
        {0.3f, 500, -20, 2000, 0, -3},
    };
    for (const Setting& s : settings)
    {
        SCOPED_TRACE(::testing::Message() << "tone " << s.tone);
        PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
        p.SetControl("tone", s.tone);
        p.SetControl("low_frequency", s.lowHz);
        p.SetControl("low_compensation", s.lowComp);
        p.SetControl("high_frequency", s.highHz);
        p.SetControl("high_compensation", s.highComp);
        p.SetControl("level", s.level);
        const std::vector<double> v = RequestResponse(p);
        ASSERT_EQ(v.size(), 68u);
        for (int i : {0, 13, 27, 40, 52, 60})
        {
            SCOPED_TRACE(ResponseGridHz(i));
            EXPECT_NEAR(ToDb(MeasureGain(p, ResponseGridHz(i))) - s.level, ToDb(v[4 + i]), 0.02);
        }
    }
}

TEST_F(ToneTest, HalfBassTravelIsATenDecibelShelfAndHalfTheCompensation)
{
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    p.SetControl("tone", -0.5f);
    p.SetControl("low_compensation", -20.0f);
    EXPECT_NEAR(ToDb(MeasureGain(p, 30)), 10.0 - 10.0, 0.2);
    EXPECT_NEAR(ToDb(MeasureGain(p, 16000)), -10.0, 0.1);
}

TEST_F(ToneTest, LevelAttenuatesWithoutMuting)
{
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    p.SetControl("level", -40.0f);
    EXPECT_NEAR(ToDb(MeasureGain(p, 1000)), -40.0, 0.01);
}

// The channels are filtered apart: a left-only input leaves the right output
// at the denormal offset at most.
TEST_F(ToneTest, StereoChannelsStayApart)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("tone", -0.8f);
    const std::vector<float> left = Noise(9600, 0.5f, 3);
    const StereoSignal out = ProcessStereo(p, left, std::vector<float>(left.size(), 0.0f), 64);
    for (float r : out.right)
        ASSERT_LT(std::abs(r), 1e-15f);
}

// A stereo instance with one right port unconnected processes the left channel
// as usual and writes silence to a right output it has.
TEST_F(ToneTest, StereoWithOneRightPortMissingProcessesTheLeft)
{
    const std::vector<float> left = Noise(9600, 0.5f, 3);
    PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
    mono.SetControl("tone", 0.6f);
    const std::vector<float> reference = Process(mono, left, 64);
    for (std::uint32_t missing : {10u, 11u})
    {
        SCOPED_TRACE(missing);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.DisconnectAudio(missing);
        p.SetControl("tone", 0.6f);
        const StereoSignal out = ProcessStereo(p, left, left, 64);
        EXPECT_EQ(out.left, reference);
        if (missing == 10)
        {
            EXPECT_EQ(out.right, std::vector<float>(left.size(), 0.0f));
        }
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// A control moved in every block sends nothing; the curve goes out once, in
// the block that holds the 4800th frame after the last move. A level move
// counts as a move; a patch:Get is answered in its own block.
TEST_F(ToneTest, TheCurveWaitsUntilTheControlsRest)
{
    struct Move
    {
        const char* control;
        float a, b;
    };
    for (const Move& m :
         {Move{"tone", -0.3f, 0.2f}, Move{"high_frequency", 500.0f, 600.0f}, Move{"level", -3.0f, 2.0f}})
    {
        SCOPED_TRACE(m.control);
        PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
        RunBlocks(p, 100, 64);
        EXPECT_EQ(NotificationBlocks(ResponseNotifications(p)), std::vector<std::uint64_t>{kHoldOffBlocks - 1});
        p.ClearNotifications();
        Process(p, Noise(64 * 400, 0.1f), 64, [&](std::uint64_t b) {
            if (b < 200)
                p.SetControl(m.control, b % 2 ? m.a : m.b);
            if (b == 300)
                p.PatchGet(uris::kFrequencyResponseVector);
        });
        EXPECT_EQ(NotificationBlocks(ResponseNotifications(p)),
                  (std::vector<std::uint64_t>{100 + 199 + kHoldOffBlocks - 1, 100 + 300}));
    }
}

// Moving the treble frequency while the bass side is in use changes neither
// the audio nor the curve, but the curve is sent again, once.
TEST_F(ToneTest, TheUnusedShelfsFrequencyChangesNothingButResendsTheCurve)
{
    const std::vector<float> in = Noise(64 * 300, 0.3f, 5);
    std::vector<std::vector<float>> outs;
    std::vector<std::vector<Notification>> sent;
    for (bool move : {false, true})
    {
        PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
        p.SetControl("tone", -0.4f);
        outs.push_back(Process(p, in, 64, [&](std::uint64_t b) {
            if (move && b == 100)
                p.SetControl("high_frequency", 1800.0f);
        }));
        sent.push_back(ResponseNotifications(p));
    }
    EXPECT_EQ(outs[0], outs[1]);
    ASSERT_EQ(sent[1].size(), 2u);
    EXPECT_EQ(sent[1][1].block, 100 + kHoldOffBlocks - 1);
    EXPECT_EQ(sent[1][1].numbers, sent[1][0].numbers);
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
        p.SetControl("tone", static_cast<float>(b % 40) / 20.0f - 1.0f);
        p.SetControl("level", static_cast<float>(b % 70) - 40.0f);
        p.SetControl("low_frequency", 480.0f + static_cast<float>(b % 52) * 10.0f);
        p.SetControl("high_compensation", -static_cast<float>(b % 31));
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
TEST_F(ToneTest, HostModesGiveTheSameOutput)
{
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(ScriptedMono, WorkerlessOptions()), 10u) << "curves sent";
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(ScriptedStereo, WorkerlessOptions()), 10u) << "curves sent";
}

TEST_F(ToneTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(ScriptedMono, WorkerlessOptions());
    ExpectBothBuildsGiveTheSameOutput(ScriptedStereo, WorkerlessOptions());
}

TEST_F(ToneTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(ScriptedMono, WorkerlessOptions(), kMono.uri);
    ExpectRunPassesTheRealTimeCheck(ScriptedStereo, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::effects::test
