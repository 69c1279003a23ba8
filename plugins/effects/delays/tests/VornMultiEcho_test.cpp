// The multi-echo, mono and stereo, loaded from the installed bundle through its
// Turtle and run in the test host: echoes at the tap's lag with the tap's
// gain, feedback repeats, pans, lines that keep or lose their echoes, the
// enable and tails switches through the dezippers, a 3 s delay in long blocks
// with the real-time permission's bound, in place, late connection, recovery
// from non-finite input, bad control values and the checks of real hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dsp/DbToGain.h"
#include "plugins/effects/delays/VornMultiEcho.ports.h"
#include "plugins/effects/tests/BadControlValues.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::PluginInstance;
using multi_echo_ports::kMono;
using multi_echo_ports::kPlugin;

constexpr double kRate = 48000;
constexpr std::size_t kLag10Ms = 480;

// Every control of the plug-in. By default: tap 1 at 10 ms with full level,
// the other taps silent, no feedback, dry 100 %, 0 dB, on, tails on.
struct Settings
{
    float delay[4] = {10.0f, 20.0f, 30.0f, 40.0f};
    float level[4] = {100.0f, 0.0f, 0.0f, 0.0f};
    float feedback[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float pan[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float dry = 100.0f;
    float gain = 0.0f;
    bool enable = true;
    bool tails = true;
};

void Apply(PluginInstance& p, const Settings& s)
{
    for (int t = 0; t < 4; ++t)
    {
        const std::string tap = "tap" + std::to_string(t + 1) + "_";
        p.SetControl(tap + "delay", s.delay[t]);
        p.SetControl(tap + "level", s.level[t]);
        p.SetControl(tap + "feedback", s.feedback[t]);
        p.SetControl(tap + "pan", s.pan[t]);
    }
    p.SetControl("dry", s.dry);
    p.SetControl("gain", s.gain);
    p.SetControl("enable", s.enable ? 1.0f : 0.0f);
    p.SetControl("tails", s.tails ? 1.0f : 0.0f);
}

std::vector<float> Impulse(std::size_t frames, float height = 1.0f)
{
    std::vector<float> x(frames, 0.0f);
    x[0] = height;
    return x;
}

// out[i] is `want(i)` exactly (or within `tolerance`) for every sample.
void ExpectSamples(const std::vector<float>& out, const std::function<float(std::size_t)>& want, double tolerance = 0.0)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], want(i), tolerance) << "sample " << i;
}

class MultiEchoTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(MultiEchoTest, TurtleDescribesBothPortTables)
{
    ExpectPortsMatchTable(kPlugin);
    ExpectPortsMatchTable(kMono);
    PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
    EXPECT_EQ(mono.Ports().size(), 22u);
    EXPECT_EQ(mono.AudioInputCount(), 1u);
    PluginInstance stereo(MainHost(), kPlugin.uri, WorkerlessOptions());
    EXPECT_EQ(stereo.Ports().size(), 24u);
    EXPECT_EQ(stereo.AudioInputCount(), 2u);
}

// The mono URI knows nothing of the right channel's ports.
TEST_F(MultiEchoTest, MonoRefusesTheRightPorts)
{
    host::Host h({MainBundle()});
    PluginInstance p(h, kMono.uri, WorkerlessOptions());
    float buffer[64] = {};
    p.ConnectPortRaw(22, buffer);
    p.ConnectPortRaw(23, buffer);
    p.Activate();  // connect_port is a real-time callback: its message is written later, here at activation
    // The same message within a second of audio is said once, the repeat counted.
    const auto errors = h.Log().Texts(host::LogLevel::Error);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Invalid port id"), 1);
}

// Tap 1 at 10 ms with full level: the dry impulse, the echo 480 samples later
// at 1.0, nothing else; in stereo on both channels.
TEST_F(MultiEchoTest, TheEchoComesAtTheTapsLagWithItsLevel)
{
    const auto want = [](std::size_t i) { return i == 0 || i == kLag10Ms ? 1.0f : 0.0f; };
    {
        PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
        Apply(p, Settings{});
        ExpectSamples(Process(p, Impulse(2000)), want);
    }
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Apply(p, Settings{});
    const StereoSignal out = ProcessStereo(p, Impulse(2000), Impulse(2000), 64);
    ExpectSamples(out.left, want);
    ExpectSamples(out.right, want);
}

// Level and gain scale the echo; gain and dry scale the direct path (0 % dry
// silences it).
TEST_F(MultiEchoTest, LevelGainAndDryScaleTheirPaths)
{
    struct Case
    {
        float level, gain, dry;
        double echo, direct;
    };
    const Case cases[] = {
        {50.0f, 0.0f, 100.0f, 0.5, 1.0},
        {100.0f, -6.0f, 100.0f, std::pow(10.0, -6.0 / 20), std::pow(10.0, -6.0 / 20)},
        {100.0f, 12.0f, 50.0f, std::pow(10.0, 12.0 / 20), 0.5 * std::pow(10.0, 12.0 / 20)},
        {100.0f, 0.0f, 200.0f, 1.0, 2.0},
        {80.0f, 0.0f, 0.0f, 0.8, 0.0},
        // The bottom of the gain's range mutes the echoes; the dry path stays at -40 dB.
        {100.0f, -40.0f, 100.0f, 0.0, 0.01},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << ", gain " << c.gain << ", dry " << c.dry);
        PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
        Settings s;
        s.level[0] = c.level;
        s.gain = c.gain;
        s.dry = c.dry;
        Apply(p, s);
        const std::vector<float> out = Process(p, Impulse(1000));
        EXPECT_NEAR(out[0], c.direct, 2e-6 * c.direct);
        EXPECT_NEAR(out[kLag10Ms], c.echo, 2e-6 * c.echo);
        EXPECT_EQ(out[1], 0.0f);
        EXPECT_EQ(out[kLag10Ms + 1], 0.0f);
    }
}

// Full feedback: equal echoes every 480 samples for as long as it runs.
TEST_F(MultiEchoTest, FullFeedbackRepeatsTheEchoAtTheSameLevel)
{
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    Settings s;
    s.feedback[0] = 100.0f;
    Apply(p, s);
    const std::vector<float> out = Process(p, Impulse(48000), 256);
    ExpectSamples(
        out, [](std::size_t i) { return i % kLag10Ms == 0 ? 1.0f : 0.0f; }, 1e-6);
}

// Four taps at once: each echo at its own lag with its own level, repeats of
// the taps with feedback a lag further.
TEST_F(MultiEchoTest, FourTapsEchoIndependently)
{
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    Settings s;
    const float delays[4] = {5.0f, 12.5f, 21.0f, 33.3f};  // 240, 600, 1008, 1598 samples
    const float levels[4] = {10.0f, 20.0f, 40.0f, 80.0f};
    std::copy_n(delays, 4, s.delay);
    std::copy_n(levels, 4, s.level);
    s.feedback[1] = 50.0f;
    Apply(p, s);
    const std::vector<float> out = Process(p, Impulse(3000), 100);
    std::vector<float> want(3000, 0.0f);
    want[0] = 1.0f;
    want[240] += 0.1f;
    want[600] += 0.2f;
    want[1200] += 0.1f;
    want[1800] += 0.05f;
    want[2400] += 0.025f;
    want[1008] += 0.4f;
    want[1598] += 0.8f;
    ExpectSamples(
        out, [&](std::size_t i) { return want[i]; }, 1e-6);
}

// StereoSignal: a tap panned fully to one side echoes only there, the other side
// hears its dry signal alone; half a pan halves the other side. Mono ignores pans.
TEST_F(MultiEchoTest, PanSendsATapToOneSide)
{
    struct Case
    {
        float pan;
        float left, right;
    };
    const Case cases[] = {{1.0f, 0.0f, 1.0f}, {-1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pan);
        Settings s;
        s.pan[0] = c.pan;
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Apply(p, s);
        const StereoSignal out = ProcessStereo(p, Impulse(1000), Impulse(1000), 64);
        ExpectSamples(out.left, [&](std::size_t i) { return i == 0 ? 1.0f : i == kLag10Ms ? c.left : 0.0f; });
        ExpectSamples(out.right, [&](std::size_t i) { return i == 0 ? 1.0f : i == kLag10Ms ? c.right : 0.0f; });

        PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
        Apply(mono, s);
        ExpectSamples(Process(mono, Impulse(1000)),
                      [](std::size_t i) { return i == 0 || i == kLag10Ms ? 1.0f : 0.0f; });
    }
}

// With full feedback the impulse circulates; at sample 600 one control moves.
// A level change keeps the echoes in the lines; a delay change clears both
// lines of the tap, their last echoes fading out over 10 ms (480 samples).
TEST_F(MultiEchoTest, ALevelChangeKeepsTheLineADelayChangeClearsThePair)
{
    struct Case
    {
        const char* control;
        float value;
        bool keeps;
    };
    const Case cases[] = {{"tap1_level", 30.0f, true},
                          {"tap1_feedback", 90.0f, true},
                          {"tap1_pan", 0.3f, true},
                          {"tap1_delay", 11.0f, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.control);
        Settings s;
        s.feedback[0] = 100.0f;
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Apply(p, s);
        const StereoSignal out = ProcessStereo(p, Impulse(3000), Impulse(3000, 0.5f), 100, [&](std::uint64_t b) {
            if (b == 6)
                p.SetControl(c.control, c.value);
        });
        if (c.keeps)
        {
            EXPECT_EQ(out.left[960], 1.0f);
            EXPECT_EQ(out.right[960], 0.5f);
        }
        else
        {
            // Three quarters of the way through the fade.
            EXPECT_GT(out.left[960], 0.0f);
            EXPECT_LT(out.left[960], 0.25f);
            EXPECT_NEAR(out.right[960], 0.5f * out.left[960], 1e-7);
            for (std::size_t i = 600 + 480; i < out.left.size(); ++i)
                ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f) << "sample " << i;
        }
    }
}

// Switched off at sample 6400 with -6 dB output gain and 90 % feedback, over a
// steady noise. The plug-in is linear in its input, so a second run whose
// input stops at sample 12400 (when the dezippers have settled) shows the
// wet part alone: with tails, the echoes decay by the feedback on every pass
// and the rest is the input at unity; without tails the output is the input.
TEST_F(MultiEchoTest, SwitchedOffTheDryPassesAtUnityAndTailsDecideTheEchoes)
{
    constexpr std::size_t kOff = 6400;
    constexpr std::size_t kSettled = kOff + 6000;
    const std::vector<float> noise = Noise(24000, 0.3f, 5);
    std::vector<float> stopped = noise;
    std::fill(stopped.begin() + kSettled, stopped.end(), 0.0f);
    for (bool tails : {true, false})
    {
        SCOPED_TRACE(tails ? "tails" : "no tails");
        auto run = [&](const std::vector<float>& in) {
            PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
            Settings s;
            s.feedback[0] = 90.0f;
            s.gain = -6.0f;
            s.tails = tails;
            Apply(p, s);
            return Process(p, in, 64, [&](std::uint64_t b) {
                if (b * 64 == kOff)
                    p.SetControl("enable", 0.0f);
            });
        };
        const std::vector<float> all = run(noise);
        const std::vector<float> wet = run(stopped);
        for (std::size_t i = kSettled; i < noise.size(); ++i)
            ASSERT_NEAR(all[i] - wet[i], noise[i], 1e-6) << "sample " << i;
        if (!tails)
        {
            for (std::size_t i = kSettled; i < noise.size(); ++i)
                ASSERT_EQ(all[i], noise[i]) << "sample " << i;
            continue;
        }
        // Pass by pass the tail loses a tenth.
        auto rms = [&](std::size_t from) {
            double sum = 0;
            for (std::size_t i = from; i < from + kLag10Ms; ++i)
                sum += static_cast<double>(wet[i]) * wet[i];
            return std::sqrt(sum / kLag10Ms);
        };
        EXPECT_GT(rms(kSettled), 0.01);
        for (std::size_t pass = 0; pass < 10; ++pass)
            EXPECT_NEAR(rms(kSettled + (pass + 1) * kLag10Ms) / rms(kSettled + pass * kLag10Ms), 0.9, 1e-5) << pass;
    }
}

// Before the switch the direct path is at gain x dry; it moves to unity through
// the dezipper in 65-sample segments of 1.28 dB (-6 dB to 0 dB in 5 segments).
TEST_F(MultiEchoTest, SwitchingOffRampsTheDirectPathToUnity)
{
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    Settings s;
    s.level[0] = 0.0f;
    s.gain = -6.0f;
    Apply(p, s);
    const std::vector<float> ones(2000, 1.0f);
    const std::vector<float> out = Process(p, ones, 100, [&](std::uint64_t b) {
        if (b == 10)
            p.SetControl("enable", 0.0f);
    });
    const float before = DbToGain(-6.0f);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(out[i], before) << "sample " << i;
    for (std::size_t i = 1001; i < 1000 + 5 * 65; ++i)
        ASSERT_GT(out[i], out[i - 1]) << "sample " << i;
    EXPECT_LT(out[1000 + 4 * 65], 1.0f);
    for (std::size_t i = 1000 + 5 * 65 + 1; i < out.size(); ++i)
        ASSERT_EQ(out[i], 1.0f) << "sample " << i;
}

// A 3000 ms tap in 8192-frame blocks, the host giving no maximum block length:
// every block written, the echo at 144000 samples; allocation only in the
// block where the line grows, none in 1000 blocks at fixed settings.
TEST_F(MultiEchoTest, AThreeSecondDelayInLongBlocks)
{
    for (const portgen::Plugin* plugin : {&kMono, &kPlugin})
    {
        SCOPED_TRACE(plugin->uri);
        InstanceOptions o = WorkerlessOptions();
        o.maxBlock = 8192;
        o.nominalBlock = -1;
        o.giveMinMax = false;
        PluginInstance p(MainHost(), plugin->uri, o);
        Settings s;
        s.delay[0] = 3000.0f;
        Apply(p, s);
        if (host::rt::Available())
            host::rt::Reset();
        const std::vector<float> out = Process(p, Impulse(20 * 8192), 8192);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        ExpectSamples(out, [](std::size_t i) { return i == 0 || i == 144000 ? 1.0f : 0.0f; });
        if (!host::rt::Available())
            continue;
        const host::rt::Report grown = host::rt::Snapshot();
        EXPECT_TRUE(StaysWithinRtPermissions(grown, plugin->uri));
        EXPECT_EQ(grown.blocks.size(), 1u) << "allocation only in the first block: " << grown.Text();
        EXPECT_GT(grown.counts[static_cast<int>(host::rt::Kind::Malloc)], 0u);

        host::rt::Reset();
        RunBlocks(p, 1000, 8192);
        const host::rt::Report steady = host::rt::Snapshot();
        EXPECT_TRUE(steady.blocks.empty()) << steady.Text();
    }
}

// A non-finite input sample silences its block and the lines start again from
// silence: the next 480 samples are the dry input alone. Activation clears the
// lines too.
TEST_F(MultiEchoTest, NonFiniteInputSilencesTheBlockAndClearsTheLines)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(bad);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Settings s;
        s.feedback[0] = 100.0f;
        Apply(p, s);
        std::vector<float> left = Noise(4000, 0.3f, 1), right = Noise(4000, 0.3f, 2);
        left[1000] = bad;
        const StereoSignal out = ProcessStereo(p, left, right, 64);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        for (std::size_t i = 960; i < 1024; ++i)
            ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f) << "sample " << i;
        for (std::size_t i = 1024; i < 1024 + kLag10Ms; ++i)
            ASSERT_TRUE(out.left[i] == left[i] && out.right[i] == right[i]) << "sample " << i;
        EXPECT_NE(out.left[1024 + kLag10Ms], left[1024 + kLag10Ms]);
    }

    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    Settings s;
    s.feedback[0] = 100.0f;
    Apply(p, s);
    Process(p, Impulse(1000));
    p.Deactivate();
    p.Activate();
    for (float y : Process(p, std::vector<float>(2000, 0.0f)))
        ASSERT_EQ(y, 0.0f);
}

// A host rate the plug-in cannot work at is refused with one logged error.
TEST_F(MultiEchoTest, ARateOf100HzIsRefused)
{
    for (const portgen::Plugin* plugin : {&kMono, &kPlugin})
    {
        SCOPED_TRACE(plugin->uri);
        host::Host h({MainBundle()});
        InstanceOptions o = WorkerlessOptions();
        o.sampleRate = 100;
        EXPECT_THROW(PluginInstance(h, plugin->uri, o), std::runtime_error);
        EXPECT_EQ(h.Log().Texts(host::LogLevel::Error).size(), 1u);
    }
}

TEST_F(MultiEchoTest, BadControlValuesActAsTheValueTheyStandFor)
{
    // Blocks of 4096: the 48 blocks last four seconds, long enough to hear the
    // longest delays the check sets.
    const BadValueSubject subjects[] = {
        {kMono, std::span(multi_echo_ports::kPorts).first(multi_echo_ports::kMonoPortCount), 4096},
        {kPlugin, multi_echo_ports::kPorts, 4096},
    };
    EXPECT_EQ(ExpectBadControlValuesActAsTheValueTheyStandFor(subjects), 20 + 20);
}

// Noise through both channels while every kind of control moves: the delay
// of tap 2 jumps past one second once (its lines grow), the switches flip.
// Returns the left output, then the right one in stereo.
std::vector<float> Scripted(const portgen::Plugin& plugin, const InstanceOptions& o, host::Host& h)
{
    PluginInstance p(h, plugin.uri, o);
    Settings s;
    s.level[1] = 70.0f;
    s.feedback[0] = 60.0f;
    s.feedback[1] = 40.0f;
    s.pan[0] = -0.5f;
    s.pan[1] = 0.8f;
    Apply(p, s);
    const std::size_t frames = 96000;
    const std::vector<float> left = Noise(frames, 0.3f, 3);
    const std::vector<float> right = Noise(frames, 0.3f, 4);
    auto before = [&](std::uint64_t b) {
        p.SetControl("tap1_level", 50.0f + static_cast<float>(b % 50));
        p.SetControl("tap3_delay", 100.0f + static_cast<float>(b % 7) * 100.0f);
        p.SetControl("tap3_level", b % 3 ? 30.0f : 0.0f);
        p.SetControl("gain", -10.0f + 0.05f * static_cast<float>(b % 400));
        p.SetControl("dry", static_cast<float>(b % 200));
        p.SetControl("enable", b % 300 < 200 ? 1.0f : 0.0f);
        p.SetControl("tails", b % 500 < 250 ? 1.0f : 0.0f);
        if (b == 400)
            p.SetControl("tap2_delay", 2500.0f);
    };
    if (p.AudioInputCount() == 1)
        return Process(p, left, 100, before);
    StereoSignal out = ProcessStereo(p, left, right, 100, before);
    out.left.insert(out.left.end(), out.right.begin(), out.right.end());
    return out.left;
}

std::vector<float> ScriptedMono(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    if (notifications)
        *notifications = 0;
    return Scripted(kMono, o, h);
}

std::vector<float> ScriptedStereo(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    if (notifications)
        *notifications = 0;
    return Scripted(kPlugin, o, h);
}

// In place, ports connected after activation (the right ones too), atom
// ports unconnected, no options: the same samples on both channels.
TEST_F(MultiEchoTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(ScriptedMono, WorkerlessOptions());
    ExpectHostModesGiveTheSameOutput(ScriptedStereo, WorkerlessOptions());
}

TEST_F(MultiEchoTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(ScriptedMono, WorkerlessOptions());
    ExpectBothBuildsGiveTheSameOutput(ScriptedStereo, WorkerlessOptions());
}

TEST_F(MultiEchoTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(ScriptedMono, WorkerlessOptions(), kMono.uri);
    ExpectRunPassesTheRealTimeCheck(ScriptedStereo, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::effects::test
