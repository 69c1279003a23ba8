// The delay, loaded from the installed bundle through its Turtle and run in
// the test host: echoes D + 1 samples after their input with the level's and
// the feedback's squared gains, the lag measured by cross-correlation up to
// 4 s (the line grown without allocating), echoes gone after reactivation,
// bad control values, and the checks of real hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "plugins/effects/delays/VornDelay.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using delay_ports::kPlugin;
using host::InstanceOptions;
using host::PluginInstance;

constexpr double kRate = 48000;
// Every sample written into the line carries this offset; an echo of
// silence is never exactly 0.
constexpr double kOffsetTolerance = 1e-9;

struct Settings
{
    float delayMs = 10.0f;
    float level = 100.0f;
    float feedback = 0.0f;
};

void Apply(PluginInstance& p, const Settings& s)
{
    p.SetControl("delay", s.delayMs);
    p.SetControl("level", s.level);
    p.SetControl("feedback", s.feedback);
}

std::vector<float> Impulse(std::size_t frames)
{
    std::vector<float> x(frames, 0.0f);
    x[0] = 1.0f;
    return x;
}

std::vector<float> RunDelay(const Settings& s, const std::vector<float>& input, std::uint32_t block = 64)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    Apply(p, s);
    return Process(p, input, block);
}

// The lag at which the echo part of the output (output - input) best matches
// the input, searched within `window` samples of `expected`.
std::size_t MeasuredLag(const std::vector<float>& in, const std::vector<float>& out, std::size_t expected,
                        std::size_t window, double* peak)
{
    std::size_t best = 0;
    double bestValue = -1.0;
    double energy = 0.0;
    for (float x : in)
        energy += static_cast<double>(x) * x;
    for (std::size_t lag = expected > window ? expected - window : 0; lag <= expected + window; ++lag)
    {
        double sum = 0.0;
        for (std::size_t n = 0; n + lag < out.size(); ++n)
            sum += static_cast<double>(in[n]) * (static_cast<double>(out[n + lag]) - in[n + lag]);
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    *peak = bestValue / energy;
    return best;
}

class DelayTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(DelayTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

// An index beyond the table is ignored without a message, and the plug-in
// runs on.
TEST_F(DelayTest, AnIndexBeyondTheTableIsIgnoredSilently)
{
    host::Host h({MainBundle()});
    PluginInstance p(h, kPlugin.uri);
    float buffer[64] = {};
    p.ConnectPortRaw(5, buffer);
    p.Run(64);
    EXPECT_TRUE(h.Log().Texts(host::LogLevel::Error).empty());
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
}

// 10 ms at 48 kHz is D = 480: the echoes leave the line every 481 samples,
// the first at the level's gain, each later one times the feedback's gain.
TEST_F(DelayTest, EchoesComeEveryDPlusOneSamplesWithTheSquaredGains)
{
    const std::vector<float> out = RunDelay({10.0f, 100.0f, 50.0f}, Impulse(2000));
    const std::size_t lag = 481;
    for (std::size_t n = 0; n < out.size(); ++n)
    {
        double want = 0.0;
        if (n % lag == 0)
            want = std::pow(0.25, static_cast<double>(n / lag) - 1.0);
        if (n == 0)
            want = 1.0;
        ASSERT_NEAR(out[n], want, 1e-6) << "sample " << n;
    }
}

// A burst of noise and its echo: the cross-correlation peaks at D + 1
// samples with the level's gain, from the shortest delay to the longest,
// which grows the line beyond the 1.6 s it holds after activation.
TEST_F(DelayTest, TheLagMeasuredByCrossCorrelationIsTheDelayPlusOneSample)
{
    struct Case
    {
        float ms;
        std::size_t lag;
    };
    const Case cases[] = {{0.0f, 2},        {1.0f, 49},        {10.0f, 481},      {250.5f, 12025},
                          {1600.0f, 76801}, {3000.0f, 144001}, {4000.0f, 192001}, {9000.0f, 192001}};
    const std::vector<float> burst = Noise(2048, 0.5f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.ms << " ms");
        std::vector<float> in(c.lag + 4096, 0.0f);
        std::copy(burst.begin(), burst.end(), in.begin());
        const std::vector<float> out = RunDelay({c.ms, 50.0f, 0.0f}, in, 1024);
        double peak = 0.0;
        EXPECT_EQ(MeasuredLag(in, out, c.lag, 40, &peak), c.lag);
        EXPECT_NEAR(peak, 0.25, 1e-5);
    }
}

// Level and feedback act through their squares, so a negative value acts as
// its magnitude; beyond +-100 % the level is unity and beyond +-99.9 % the
// feedback is capped at 0.999 squared.
TEST_F(DelayTest, LevelAndFeedbackFollowTheirSquaredLaws)
{
    struct Case
    {
        float level, feedback;
        double levelGain, feedbackGain;
    };
    const Case cases[] = {{100.0f, 50.0f, 1.0, 0.25},       {50.0f, 0.0f, 0.25, 0.0},
                          {-50.0f, -50.0f, 0.25, 0.25},     {150.0f, 99.9f, 1.0, 0.998001},
                          {-150.0f, 100.0f, 1.0, 0.998001}, {0.0f, -100.0f, 0.0, 0.998001},
                          {100.0f, 99.0f, 1.0, 0.99 * 0.99}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << ", feedback " << c.feedback);
        const std::vector<float> out = RunDelay({10.0f, c.level, c.feedback}, Impulse(1000));
        EXPECT_NEAR(out[481], c.levelGain, 1e-6);
        EXPECT_NEAR(out[962], c.levelGain * c.feedbackGain, 1e-6);
    }
}

// Echoes do not survive a deactivation: the line is cleared on activation.
TEST_F(DelayTest, ActivationClearsTheLine)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    Apply(p, {100.0f, 100.0f, 90.0f});
    Process(p, Noise(4800, 0.5f));
    p.Deactivate();
    p.Activate();
    const std::vector<float> out = Process(p, std::vector<float>(48000, 0.0f));
    for (std::size_t n = 0; n < out.size(); ++n)
        ASSERT_NEAR(out[n], 0.0f, kOffsetTolerance) << "sample " << n;
}

// Changing the delay keeps the ring position: the read point jumps to the new
// distance at once, so an impulse sent after the change echoes at the new lag.
TEST_F(DelayTest, ANewDelayAppliesFromTheNextBlock)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    Apply(p, {10.0f, 100.0f, 0.0f});
    std::vector<float> in(8000, 0.0f);
    in[2048] = 1.0f;
    const std::vector<float> out = Process(p, in, 64, [&](std::uint64_t b) {
        if (b == 16)
            p.SetControl("delay", 50.0f);
    });
    EXPECT_NEAR(out[2048 + 2401], 1.0, 1e-6);
    EXPECT_NEAR(out[2048 + 481], 0.0, kOffsetTolerance);
}

// Bad values: NaN keeps the setting; the rest map as the laws say (a
// negative delay is one sample, anything beyond 4 s is 4 s; the gains as
// above). Each run with a bad value gives exactly the samples of the run
// with the value it stands for.
TEST_F(DelayTest, BadControlValuesActAsTheValueTheyStandFor)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* symbol;
        float bad;
        float standsFor;
    };
    const Case cases[] = {
        {"delay", nan, 20.0f},         {"delay", inf, 4000.0f},      {"delay", -inf, 0.0f},
        {"delay", 1e30f, 4000.0f},     {"delay", -1e30f, 0.0f},      {"delay", -5.0f, 0.0f},
        {"delay", 1e9f, 4000.0f},      {"delay", 4000.5f, 4000.0f},  {"level", nan, 30.0f},
        {"level", inf, 100.0f},        {"level", -inf, 100.0f},      {"level", 1e30f, 100.0f},
        {"level", -1e30f, 100.0f},     {"level", 150.0f, 100.0f},    {"level", -100.5f, 100.0f},
        {"feedback", nan, 40.0f},      {"feedback", inf, 100.0f},    {"feedback", -inf, 100.0f},
        {"feedback", 1e30f, 100.0f},   {"feedback", -1e30f, 100.0f}, {"feedback", 100.0f, 99.95f},
        {"feedback", -100.0f, 99.95f},
    };
    // Before the bad value: delay 20 ms, level 30 %, feedback 40 %; after it,
    // 30 ms, 70 % and 60 %.
    const auto run = [](const char* symbol, float middle) {
        PluginInstance p(MainHost(), kPlugin.uri);
        const Settings before{20.0f, 30.0f, 40.0f};
        const Settings after{30.0f, 70.0f, 60.0f};
        std::vector<float> in(3 * 48000, 0.0f);
        for (std::size_t n = 0; n < in.size(); n += 12000)
            in[n] = 1.0f;
        const std::vector<float> out = Process(p, in, 256, [&](std::uint64_t b) {
            const std::size_t third = in.size() / 256 / 3;
            Apply(p, b < third ? before : after);
            if (b >= third && b < 2 * third)
                p.SetControl(symbol, middle);
        });
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        return out;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.symbol << " = " << c.bad);
        EXPECT_EQ(run(c.symbol, c.bad), run(c.symbol, c.standsFor));
    }
}

// Controls NaN from the start act as the table's defaults.
TEST_F(DelayTest, ControlsLeftNaNReadAsTheirDefaults)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    PluginInstance p(MainHost(), kPlugin.uri);
    Apply(p, {nan, nan, nan});
    PluginInstance q(MainHost(), kPlugin.uri);
    Apply(q, {350.0f, 50.0f, 30.0f});
    EXPECT_EQ(Process(p, Noise(48000, 0.3f)), Process(q, Noise(48000, 0.3f)));
}

// One input, with the delay moving between 500 ms and 4 s: the script the
// three checks replay. Growing the line to 4 s allocates nothing.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    Apply(p, {500.0f, 60.0f, 70.0f});
    const std::vector<float> out = Process(p, Noise(5 * 48000, 0.3f), 256, [&](std::uint64_t b) {
        const float delays[] = {500.0f, 1700.0f, 3000.0f, 4000.0f, 120.0f};
        p.SetControl("delay", delays[(b / 150) % 5]);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}
TEST_F(DelayTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Scripted, {});
}
TEST_F(DelayTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, {});
}
TEST_F(DelayTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, {}, kPlugin.uri);
}
TEST_F(DelayTest, OutputIsFiniteFromNaNFilledBuffers)
{
    ExpectFiniteOutput(Scripted, {});
}

}  // namespace
}  // namespace vorn::effects::test
