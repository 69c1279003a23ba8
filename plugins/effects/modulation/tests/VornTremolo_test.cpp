// The tremolo, stereo and mono, loaded from the installed bundle through its
// Turtle and run in the test host: depth 0 passes the input bit for bit, depth
// 1 swings a DC input between silence and unity at the set rate (the right
// channel in opposite phase), shape 1 keeps it quiet for two fifths of each
// cycle, the harmonic mode's bands follow opposite gains, the LFO curve goes
// out after activation, a hold-off after shape changes and on request, in place,
// late connection, recovery from non-finite input, bad control values and the
// checks of real hosts.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dsp/LowPassFilter.h"
#include "framework/Uris.h"
#include "plugins/effects/modulation/VornTremolo.ports.h"
#include "plugins/effects/tests/BadControlValues.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::Notification;
using host::PluginInstance;
using tremolo_ports::kMono;
using tremolo_ports::kPlugin;

constexpr double kRate = 48000;
constexpr std::size_t kHoldOff = 3200;  // 1/15 s at 48 kHz

struct Settings
{
    float rate = 2.0f;
    float depth = 1.0f;
    bool harmonic = false;
    float shape = 0.0f;
};

void Apply(PluginInstance& p, const Settings& s)
{
    p.SetControl("rate", s.rate);
    p.SetControl("depth", s.depth);
    p.SetControl("harmonic", s.harmonic ? 1.0f : 0.0f);
    p.SetControl("shape", s.shape);
}

// The samples where `x` rises through `level`, between samples (linear).
std::vector<double> UpwardCrossings(const std::vector<float>& x, double level)
{
    std::vector<double> at;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < level && x[i] >= level)
            at.push_back(static_cast<double>(i - 1) + (level - x[i - 1]) / (x[i] - x[i - 1]));
    return at;
}

// The LFO curve a shape stands for: 4 header values, then the gain over one
// and a half cycles from the low point, (1 + sin)/2 bent by the shape's
// arctangent as the shape control defines it.
std::vector<double> CurveOf(float shape)
{
    const double k = 2 * M_PI * std::pow(10.0, (70.0 * shape - 50.0) / 20.0);
    const double scale = 1 / (std::atan(k) - std::atan(-0.5 * k));
    std::vector<double> v = {0, 1, 1.1, -0.1};
    for (int i = 0; i < 60; ++i)
    {
        const double u = (1 + std::sin(-M_PI / 2 + i * M_PI / 20)) / 2;
        v.push_back(scale * (std::atan(k * (1.5 * u - 0.5)) - std::atan(k)) + 1 + 1e-9);
    }
    return v;
}

void ExpectCurve(const Notification& n, float shape)
{
    EXPECT_EQ(n.frame, 0);
    EXPECT_EQ(n.objectType, LV2_PATCH__Set);
    EXPECT_EQ(n.property, uris::kTremoloLfoShape);
    EXPECT_EQ(n.valueType, LV2_ATOM__Vector);
    const std::vector<double> want = CurveOf(shape);
    ASSERT_EQ(n.numbers.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(n.numbers[i], want[i], 1e-6) << "element " << i;
}

std::vector<Notification> Curves(const PluginInstance& p)
{
    return NotificationsOf(p, uris::kTremoloLfoShape);
}

class TremoloTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(TremoloTest, TurtleDescribesBothPortTables)
{
    ExpectPortsMatchTable(kPlugin);
    ExpectPortsMatchTable(kMono);
    PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
    ASSERT_EQ(mono.Ports().size(), 8u);
    EXPECT_EQ(mono.Ports()[4].type, host::PortType::Audio);
    EXPECT_TRUE(mono.Ports()[4].input);
    EXPECT_EQ(mono.Ports()[5].type, host::PortType::Audio);
    EXPECT_FALSE(mono.Ports()[5].input);
    EXPECT_EQ(mono.Ports()[6].type, host::PortType::Atom);
    EXPECT_EQ(mono.Ports()[7].type, host::PortType::Atom);
    EXPECT_GE(mono.Ports()[7].minimumSize, 344u);
    for (const char* uri : {kPlugin.uri, kMono.uri})
        EXPECT_EQ(MainHost().Properties(uri, false), std::vector<std::string>{uris::kTremoloLfoShape}) << uri;
}

// The mono URI's own port order: index 8 is past its table.
TEST_F(TremoloTest, MonoRefusesIndexEight)
{
    host::Host h({MainBundle()});
    PluginInstance p(h, kMono.uri, WorkerlessOptions());
    float buffer[64] = {};
    p.ConnectPortRaw(8, buffer);
    p.Activate();  // connect_port is a real-time callback: its message is written later, here at activation
    const auto errors = h.Log().Texts(host::LogLevel::Error);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Invalid port id"), 1);
}

// Depth 0: the input bit for bit in all four ways through a block, whatever
// the rate and shape.
TEST_F(TremoloTest, DepthZeroPassesTheInputBitForBit)
{
    const std::vector<float> left = Noise(20000, 0.5f, 1), right = Noise(20000, 0.5f, 2);
    for (bool harmonic : {false, true})
    {
        for (float shape : {0.0f, 1.0f})
        {
            SCOPED_TRACE(::testing::Message() << (harmonic ? "harmonic" : "normal") << ", shape " << shape);
            const Settings s{10.0f, 0.0f, harmonic, shape};
            PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
            Apply(mono, s);
            EXPECT_EQ(Process(mono, left, 100), left) << "mono";
            PluginInstance stereo(MainHost(), kPlugin.uri, WorkerlessOptions());
            Apply(stereo, s);
            const StereoSignal out = ProcessStereo(stereo, left, right, 100);
            EXPECT_EQ(out.left, left) << "stereo left";
            EXPECT_EQ(out.right, right) << "stereo right";
        }
    }
}

// Depth 1, shape 0, 2 Hz on a DC input: the left gain swings from below 1e-3
// to above 0.999 once every 24000 samples, the right one in opposite phase, so
// that left + right stays 1.
TEST_F(TremoloTest, DepthOneFollowsTheSineAtTheRate)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Apply(p, Settings{});
    const std::vector<float> ones(5 * 24000 + 100, 1.0f);
    const StereoSignal out = ProcessStereo(p, ones, ones, 64);
    EXPECT_LT(*std::min_element(out.left.begin(), out.left.end()), 1e-3f);
    EXPECT_GT(*std::max_element(out.left.begin(), out.left.end()), 0.999f);
    for (std::size_t i = 0; i < ones.size(); ++i)
        ASSERT_NEAR(out.left[i] + out.right[i], 1.0, 1e-3) << "sample " << i;
    const std::vector<double> up = UpwardCrossings(out.left, 0.5);
    ASSERT_GE(up.size(), 5u);
    for (std::size_t k = 1; k < up.size(); ++k)
        EXPECT_NEAR(up[k] - up[k - 1], 24000.0, 1.0) << k;
}

// The period is the host rate over the LFO rate, to within a sample, from the
// slowest rate to the fastest: rate 10 Hz at 48 kHz advances the phase by
// 0.0013090 rad per sample.
TEST_F(TremoloTest, ThePeriodFollowsTheRate)
{
    struct Case
    {
        double hostRate;
        float lfoHz;
    };
    const Case cases[] = {{48000, 10.0f}, {48000, 4.0f}, {48000, 0.25f}, {44100, 2.0f}, {96000, 7.3f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.hostRate << " Hz, LFO " << c.lfoHz << " Hz");
        PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions(c.hostRate));
        Settings s;
        s.rate = c.lfoHz;
        Apply(p, s);
        const double period = c.hostRate / c.lfoHz;
        const std::vector<float> out =
            Process(p, std::vector<float>(static_cast<std::size_t>(3.2 * period), 1.0f), 4096);
        const std::vector<double> up = UpwardCrossings(out, 0.5);
        ASSERT_EQ(up.size(), 3u);
        EXPECT_NEAR(up[2] - up[1], period, 1.0);
        EXPECT_NEAR(up[1] - up[0], period, 1.0);
        if (c.hostRate == 48000 && c.lfoHz == 10.0f)
        {
            EXPECT_NEAR(2 * M_PI / ((up[2] - up[0]) / 2), 0.0013090, 5e-7);
        }
    }
}

// Shape 1 on a DC input: the gain is below 0.5 for 39 % of each cycle.
TEST_F(TremoloTest, ShapeOneIsQuietForTwoFifthsOfEachCycle)
{
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    Settings s;
    s.shape = 1.0f;
    Apply(p, s);
    const std::vector<float> out = Process(p, std::vector<float>(4 * 24000, 1.0f), 64);
    const auto quiet = std::count_if(out.begin(), out.end(), [](float g) { return g < 0.5f; });
    EXPECT_NEAR(static_cast<double>(quiet) / static_cast<double>(out.size()), 0.392, 0.01);
}

// Harmonic stereo on a 50 Hz tone, an LFO of 0.5 Hz: the 50 Hz tone lies in
// the low band, so the left channel swells with the LFO gain gA = (1 + sin)/2
// and the right with gB = (1 - sin)/2 (the bands swapped), each scaled by the
// low band's gain at 50 Hz.
TEST_F(TremoloTest, HarmonicStereoBandsFollowOppositeGains)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Settings s;
    s.rate = 0.5f;
    s.harmonic = true;
    Apply(p, s);
    const std::vector<float> tone = Sine(50.0, kRate, 96000, 0.5);
    const StereoSignal out = ProcessStereo(p, tone, tone, 256);
    LowPassFilter lowBand;
    lowBand.SetSampleRate(static_cast<float>(kRate));
    lowBand.SetCutoffFrequency(144.0f);
    const double low = lowBand.GetFrequencyResponse(50.0f);
    EXPECT_GT(low, 0.9) << "50 Hz lies in the low band";
    // One 50 Hz cycle per window, from 0.1 s on (the filters settled).
    for (std::size_t from = 4800; from + 960 <= tone.size(); from += 960)
    {
        const double t = (static_cast<double>(from) + 480.0) / kRate;
        const double gA = (1 + std::sin(2 * M_PI * 0.5 * t)) / 2;
        const std::vector<float> l(out.left.begin() + from, out.left.begin() + from + 960);
        const std::vector<float> r(out.right.begin() + from, out.right.begin() + from + 960);
        EXPECT_NEAR(FittedSineGain(l, 50.0, kRate, 0), low * gA, 0.015) << "left at " << t << " s";
        EXPECT_NEAR(FittedSineGain(r, 50.0, kRate, 0), low * (1 - gA), 0.015) << "right at " << t << " s";
    }
}

// After activation one curve goes out in the first block, and nothing after it.
TEST_F(TremoloTest, TheLfoCurveGoesOutOnceAfterActivation)
{
    for (float shape : {0.0f, 0.6f, 1.0f})
    {
        SCOPED_TRACE(shape);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Settings s;
        s.shape = shape;
        Apply(p, s);
        RunBlocks(p, 300, 64);
        const std::vector<Notification> sent = Curves(p);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].block, 0u);
        ExpectCurve(sent[0], shape);
        EXPECT_NEAR(sent[0].numbers[4], 1e-9, 1e-12);
        EXPECT_NEAR(sent[0].numbers[24], 1.0, 1e-7);
        EXPECT_EQ(p.Notifications().size(), 1u);
    }
}

// Two shape changes 1000 samples apart: one curve, the second one, in the block
// that holds the 3200th frame counted from the first change's block.
TEST_F(TremoloTest, ShapeChangesSendOneCurveAHoldOffAfterTheFirst)
{
    for (std::uint32_t block : {64u, 100u, 1000u})
    {
        SCOPED_TRACE(block);
        PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
        Apply(p, Settings{});
        RunBlocks(p, 5, block);
        p.ClearNotifications();
        const std::uint64_t first = 10;
        const std::uint64_t second = first + 1000 / block;
        Process(p, std::vector<float>(20000, 0.1f), block, [&](std::uint64_t b) {
            if (b == first)
                p.SetControl("shape", 0.5f);
            if (b == second)
                p.SetControl("shape", 1.0f);
        });
        const std::vector<Notification> sent = Curves(p);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].block, 5 + first + (kHoldOff + block - 1) / block - 1);
        ExpectCurve(sent[0], 1.0f);
    }
}

// A patch:Get of the curve is answered in the same block; of another property,
// not at all.
TEST_F(TremoloTest, PatchGetIsAnsweredInTheSameRun)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Settings s;
    s.shape = 0.3f;
    Apply(p, s);
    RunBlocks(p, 100, 64);
    p.ClearNotifications();
    Process(p, std::vector<float>(64 * 200, 0.1f), 64, [&](std::uint64_t b) {
        if (b == 20)
            p.PatchGet(uris::kTremoloLfoShape, 17);
        if (b == 90)
            p.PatchGet(uris::kFrequencyResponseVector);
    });
    const std::vector<Notification> sent = Curves(p);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].block, 100u + 20u);
    ExpectCurve(sent[0], 0.3f);
    EXPECT_EQ(p.Notifications().size(), 1u);
}

// A notify buffer too small for the curve gets none of it; the audio goes on.
TEST_F(TremoloTest, ANotifyBufferTooSmallSkipsTheCurveWhole)
{
    const std::vector<float> in = Noise(6400, 0.3f, 9);
    std::vector<float> reference;
    for (std::uint32_t capacity : {344u, 343u, 200u, 16u, 8u})
    {
        SCOPED_TRACE(capacity);
        InstanceOptions o = WorkerlessOptions();
        o.notifyCapacity = capacity;
        PluginInstance p(MainHost(), kMono.uri, o);
        Settings s;
        s.depth = 0.7f;
        Apply(p, s);
        const std::vector<float> out = Process(p, in, 64, [&](std::uint64_t b) {
            if (b == 50)
                p.PatchGet(uris::kTremoloLfoShape);
        });
        EXPECT_EQ(Curves(p).size(), capacity >= 344u ? 2u : 0u);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        if (reference.empty())
            reference = out;
        EXPECT_EQ(out, reference);
    }
}

// A non-finite input sample silences its block; the band filters start again
// from silence, and the output is what it would have been a few milliseconds on.
TEST_F(TremoloTest, NonFiniteInputSilencesTheBlockAndRecovers)
{
    for (bool harmonic : {false, true})
    {
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        {
            SCOPED_TRACE(::testing::Message() << (harmonic ? "harmonic " : "normal ") << bad);
            Settings s;
            s.depth = 0.6f;
            s.harmonic = harmonic;
            const std::vector<float> clean = Noise(9600, 0.3f, 4);
            std::vector<float> left = clean;
            left[1000] = bad;
            PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
            Apply(p, s);
            const StereoSignal out = ProcessStereo(p, left, clean, 64);
            PluginInstance q(MainHost(), kPlugin.uri, WorkerlessOptions());
            Apply(q, s);
            const StereoSignal reference = ProcessStereo(q, clean, clean, 64);
            EXPECT_EQ(p.NonFiniteBlocks(), 0u);
            for (std::size_t i = 960; i < 1024; ++i)
                ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f) << "sample " << i;
            const std::size_t from = harmonic ? 1024 + 2400 : 1024;
            for (std::size_t i = from; i < clean.size(); ++i)
            {
                ASSERT_NEAR(out.left[i], reference.left[i], 1e-6) << "sample " << i;
                ASSERT_NEAR(out.right[i], reference.right[i], 1e-6) << "sample " << i;
            }
        }
    }
}

// A host rate the plug-in cannot work at is refused with one logged error.
TEST_F(TremoloTest, ARateOf100HzIsRefused)
{
    for (const portgen::Plugin* plugin : {&kMono, &kPlugin})
    {
        SCOPED_TRACE(plugin->uri);
        host::Host h({MainBundle()});
        EXPECT_THROW(PluginInstance(h, plugin->uri, WorkerlessOptions(100)), std::runtime_error);
        EXPECT_EQ(h.Log().Texts(host::LogLevel::Error).size(), 1u);
    }
}

TEST_F(TremoloTest, BadControlValuesActAsTheValueTheyStandFor)
{
    const BadValueSubject subjects[] = {
        {kMono, tremolo_ports::kMonoPorts},
        {kPlugin, tremolo_ports::kPorts},
    };
    EXPECT_EQ(ExpectBadControlValuesActAsTheValueTheyStandFor(subjects), 4 + 4);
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
        p.SetControl("rate", 0.25f + 0.05f * static_cast<float>(b % 200));
        p.SetControl("depth", static_cast<float>(b % 90) / 90.0f);
        p.SetControl("shape", static_cast<float>(b % 37) / 37.0f);
        p.SetControl("harmonic", b % 160 < 80 ? 1.0f : 0.0f);
        if (b % 41 == 7)
            p.PatchGet(uris::kTremoloLfoShape);
        if (b % 50 == 25)
            p.Run(0);
    };
    const std::vector<float> out = ProcessMonoOrStereo(p, left, right, 100, before);
    if (notifications)
        *notifications = Curves(p).size();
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
TEST_F(TremoloTest, HostModesGiveTheSameOutput)
{
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(ScriptedMono, WorkerlessOptions()), 10u) << "curves sent";
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(ScriptedStereo, WorkerlessOptions()), 10u) << "curves sent";
}

TEST_F(TremoloTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(ScriptedMono, WorkerlessOptions());
    ExpectBothBuildsGiveTheSameOutput(ScriptedStereo, WorkerlessOptions());
}

TEST_F(TremoloTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(ScriptedMono, WorkerlessOptions(), kMono.uri);
    ExpectRunPassesTheRealTimeCheck(ScriptedStereo, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::effects::test
