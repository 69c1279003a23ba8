// The input stage loaded from the installed bundle through its Turtle and run
// in the test host: neutral path, filters against their prototypes, the
// response display against measured gains, gate timing, meter, notification
// schedule, the real-time check and the host modes of real hosts.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/patch/patch.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <thread>
#include <tuple>

#include "dsp/DbToGain.h"
#include "framework/Uris.h"
#include "plugins/amp/InputStage.h"
#include "plugins/amp/tests/AmpHostChecks.h"
#include "testhost/kit/Kit.h"

namespace vorn::amp::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::Notification;
using host::PluginInstance;
using input_stage_ports::kPlugin;

constexpr double kRate = 48000;
constexpr float kOffset = 2e-6f;

// |H(j)| of an analogue prototype: the magnitude at the cutoff frequency.
double PrototypeGainAtCutoff(const FilterCoefficients2& p)
{
    const std::complex<double> s(0.0, 1.0);
    return std::abs((p.b0 + p.b1 * s + p.b2 * s * s) / (p.a0 + p.a1 * s + p.a2 * s * s));
}

class InputStageTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(InputStageTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    // The ranges the plug-in works with, port by port.
    const std::vector<std::tuple<const char*, float, float>> ranges = {
        {"trim", -60, 30},    {"level", -35, 10},     {"gate_threshold", -80, -20},     {"gate", 0, 1},
        {"low_cut", 30, 300}, {"shelf_level", 0, 25}, {"shelf_frequency", 1000, 13000}, {"high_cut", 2000, 13000},
    };
    for (std::size_t i = 0; i < ranges.size(); ++i)
    {
        EXPECT_EQ(p.Ports()[i].symbol, std::get<0>(ranges[i]));
        EXPECT_EQ(p.Ports()[i].minimum, std::get<1>(ranges[i]));
        EXPECT_EQ(p.Ports()[i].maximum, std::get<2>(ranges[i]));
    }
    EXPECT_EQ(p.Ports()[8].type, host::PortType::Audio);
    EXPECT_EQ(p.Ports()[10].type, host::PortType::Atom);
    EXPECT_GE(p.Ports()[11].minimumSize, 360u);
    EXPECT_EQ(MainHost().Properties(kPlugin.uri, false), std::vector<std::string>{uris::kFrequencyResponseVector});
    EXPECT_TRUE(MainHost().Properties(kPlugin.uri, true).empty());
}

TEST_F(InputStageTest, NeutralSettingsGiveTrimTimesInputPlusOffset)
{
    for (float trim : {0.0f, 6.0f, -20.0f, -60.0f, 30.0f})
    {
        SCOPED_TRACE(trim);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl("trim", trim);
        const std::vector<float> in = Noise(4800, 0.5f);
        const std::vector<float> out = Process(p, in);
        const float gain = DbToGain(trim);
        EXPECT_NEAR(gain, std::pow(10.0, trim / 20.0), 1e-6 * std::pow(10.0, trim / 20.0));
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            const double want = static_cast<double>(gain) * in[i] + 2e-6;
            ASSERT_NEAR(out[i], want, 1e-6 * std::max(1.0, std::fabs(want))) << "sample " << i;
        }
    }
}

TEST_F(InputStageTest, FiltersAtTheirCutoffsGiveThePrototypeGains)
{
    const double lowCutDb = 20.0 * std::log10(PrototypeGainAtCutoff(InputStage::HIPASS_PROTOTYPE));
    const double highCutDb = 20.0 * std::log10(PrototypeGainAtCutoff(InputStage::LOWPASS_PROTOTYPE));
    EXPECT_NEAR(lowCutDb, -1.00, 0.005);
    EXPECT_NEAR(highCutDb, -2.96, 0.005);

    struct Case
    {
        const char* control;
        float value;
        double expectedDb;
    };
    const Case cases[] = {
        {"low_cut", 100.0f, lowCutDb},    {"low_cut", 300.0f, lowCutDb},    {"low_cut", 57.0f, lowCutDb},
        {"high_cut", 2000.0f, highCutDb}, {"high_cut", 5000.0f, highCutDb}, {"high_cut", 12000.0f, highCutDb},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.control) + " " + std::to_string(c.value));
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl(c.control, c.value);
        EXPECT_NEAR(ToDb(MeasureGain(p, c.value)), c.expectedDb, 0.01);
    }
}

// The vector sent on patch:Get against sine gains measured through the plug-in.
TEST_F(InputStageTest, ResponseVectorMatchesMeasuredSineGains)
{
    struct Setting
    {
        float lowCut, highCut, shelfLevel, shelfFrequency;
    };
    const Setting settings[] = {
        {100.0f, 5000.0f, 10.0f, 2000.0f},
        {30.0f, 13000.0f, 25.0f, 4000.0f},
        {250.0f, 2500.0f, 0.0f, 1000.0f},
    };
    for (const Setting& s : settings)
    {
        SCOPED_TRACE(::testing::Message()
                     << s.lowCut << " " << s.highCut << " " << s.shelfLevel << " " << s.shelfFrequency);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl("low_cut", s.lowCut);
        p.SetControl("high_cut", s.highCut);
        p.SetControl("shelf_level", s.shelfLevel);
        p.SetControl("shelf_frequency", s.shelfFrequency);
        p.PatchGet(uris::kFrequencyResponseVector);
        p.Run(64);
        const std::vector<Notification> sent = ResponseNotifications(p);
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<double>& v = sent[0].numbers;
        ASSERT_EQ(v.size(), 68u);
        EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 4), (std::vector<double>{30, 22050, 10, -35}));
        for (int i : {0, 9, 21, 32, 45, 57, 63})
        {
            const double f = ResponseGridHz(i);
            SCOPED_TRACE(f);
            EXPECT_NEAR(ToDb(MeasureGain(p, static_cast<float>(f))), ToDb(v[4 + i]), 0.05);
        }
    }
}

TEST_F(InputStageTest, NeutralResponseIsUnity)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.PatchGet(uris::kFrequencyResponseVector);
    p.Run(64);
    const std::vector<Notification> sent = ResponseNotifications(p);
    ASSERT_EQ(sent.size(), 1u);
    for (std::size_t i = 4; i < sent[0].numbers.size(); ++i)
        EXPECT_NEAR(sent[0].numbers[i], 1.0, 1e-6);
}

// The gain the gate applied to each sample: output over the filtered signal
// (with neutral filters, input + 2e-6 exactly as the plug-in forms it).
std::vector<double> GateGains(const std::vector<float>& in, const std::vector<float>& out)
{
    std::vector<double> g(in.size(), NAN);
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const float y = in[i] + kOffset;
        if (std::fabs(y) > 3e-4f)
            g[i] = static_cast<double>(out[i]) / static_cast<double>(y);
    }
    return g;
}

// A 10 ms burst at -6 dBFS, then the same tone at -60 dBFS (below the hysteresis
// level of a -40 dB threshold): open in 1 ms, hold 0.2 s after the last loud
// sample, release linearly over 0.3 s.
TEST_F(InputStageTest, GateOpensHoldsAndReleasesOnTime)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("gate_threshold", -40.0f);
    std::vector<float> in = Sine(1000.0, kRate, 30000, 0.5);
    for (std::size_t i = 480; i < in.size(); ++i)
        in[i] *= 0.002f;
    // Sample 0 is 0; sample 1 (0.065) is the first above the threshold and
    // sample 479 (-0.065) the last above the hysteresis level.
    ASSERT_LT(std::fabs(in[0]), 0.01f);
    ASSERT_GT(std::fabs(in[1]), 0.01f);
    ASSERT_GT(std::fabs(in[479]), 0.0025f);

    std::vector<float> indicator;
    const std::vector<float> out = Process(p, in, 64, [&](std::uint64_t) { indicator.push_back(p.Control("gate")); });
    const std::vector<double> g = GateGains(in, out);

    EXPECT_EQ(out[0], 0.0f);
    const std::size_t releaseStart = 479 + 9599;  // the hold counter reaches 0 here
    auto expectedGain = [&](std::size_t n) {
        if (n < 48)
            return static_cast<double>(n) / 48;  // attack from sample 1, 1/48 per sample
        if (n < releaseStart)
            return 1.0;
        return std::max(0.0, 1.0 - static_cast<double>(n - releaseStart + 1) / 14400);
    };
    // At the tone's peaks (every 48 samples from sample 12) the gain is read exactly.
    for (std::size_t n = 12; n < out.size(); n += 48)
    {
        SCOPED_TRACE(n);
        EXPECT_NEAR(g[n], expectedGain(n), 1e-5);
    }
    EXPECT_NEAR(g[12], 0.25, 1e-6);
    EXPECT_NEAR(g[36], 0.75, 1e-6);
    for (std::size_t i = 50; i < releaseStart; ++i)
    {
        if (!std::isnan(g[i]))
        {
            ASSERT_EQ(out[i], in[i] + kOffset) << "sample " << i << " is not passed whole while open";
        }
    }
    EXPECT_LT(g[releaseStart + 14], 1.0);
    for (std::size_t i = releaseStart + 14401; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << "sample " << i << " after the release";

    // The lamp (every 3200 samples): lit while closed, dark while open.
    EXPECT_EQ(p.Control("gate"), 1.0f);
    EXPECT_EQ(indicator[51], 0.0f) << "open at 3200 samples";
}

TEST_F(InputStageTest, SilenceWithTheGateOnGivesExactZerosAndTheLamp)
{
    for (float threshold : {-40.0f, -79.0f, -20.0f})
    {
        SCOPED_TRACE(threshold);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl("gate_threshold", threshold);
        const std::vector<float> out = Process(p, std::vector<float>(9600, 0.0f));
        for (float y : out)
            ASSERT_EQ(y, 0.0f);
        EXPECT_EQ(p.Control("gate"), 1.0f);
    }
}

TEST_F(InputStageTest, ThresholdAtItsMinimumSwitchesTheGateOff)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("gate_threshold", -80.0f);
    const std::vector<float> in = Sine(440.0, kRate, 9600, 1e-4);  // far below any threshold
    const std::vector<float> out = Process(p, in);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i] + kOffset);
    EXPECT_EQ(p.Control("gate"), 0.0f);

    // Switched on at -79 dB it fades closed over its release time (0.3 s),
    // never louder than the input, instead of cutting the signal at once.
    p.SetControl("gate_threshold", -79.0f);
    const std::vector<float> longer = Sine(440.0, kRate, 19200, 1e-4);
    const std::vector<float> gated = Process(p, longer);
    EXPECT_NEAR(gated[1], longer[1] + kOffset, 1e-8);
    for (std::size_t i = 0; i < gated.size(); ++i)
        ASSERT_LE(std::fabs(gated[i]), std::fabs(longer[i] + kOffset)) << i;
    for (std::size_t i = 14401; i < gated.size(); ++i)
        ASSERT_EQ(gated[i], 0.0f) << "sample " << i << " after the release";
}

// Turning the threshold while the gate is open must not cut the signal off: the
// open gate keeps passing a tone that stays above the new hysteresis level.
TEST_F(InputStageTest, MovingTheThresholdKeepsAnOpenGateOpen)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("gate_threshold", -40.0f);
    const std::vector<float> in = Sine(1000.0, kRate, 4800, 0.1);
    Process(p, in);
    for (float threshold : {-30.0f, -35.0f, -25.0f})
    {
        p.SetControl("gate_threshold", threshold);
        const std::vector<float> out = Process(p, in);
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], in[i] + kOffset) << "threshold " << threshold << " sample " << i;
    }
}

TEST_F(InputStageTest, MeterReadsPeakLevelAtItsRate)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    const auto period = static_cast<std::size_t>(kRate * 0.03333333333333333);
    EXPECT_EQ(period, 1600u);
    p.Activate();
    EXPECT_EQ(p.Control("level"), -35.0f);

    // Frame by frame: the reading changes exactly when a period is complete.
    const std::vector<float> sine = Sine(1000.0, kRate, period);
    std::vector<float> readings;
    for (std::size_t i = 0; i < period; ++i)
    {
        p.AudioIn(0)[0] = sine[i];
        p.Run(1);
        readings.push_back(p.Control("level"));
    }
    for (std::size_t i = 0; i + 1 < period; ++i)
        ASSERT_EQ(readings[i], -35.0f) << "frame " << i;
    EXPECT_NEAR(readings.back(), 20.0 * std::log10(0.5 + 2e-6), 0.001);
    EXPECT_NEAR(readings.back(), -6.02, 0.05);

    // Silence reads -35 one period later; an output far above the range reads 10.
    Process(p, std::vector<float>(period, 0.0f), 64);
    EXPECT_EQ(p.Control("level"), -35.0f);
    p.SetControl("trim", 30.0f);
    Process(p, Sine(1000.0, kRate, 2 * period, 0.9), 64);
    EXPECT_EQ(p.Control("level"), 10.0f);
}

// Runs `blocks` blocks of 64 frames of a quiet tone; `before` may move controls.
template <class Before>
void RunBlocks(PluginInstance& p, int blocks, Before&& before)
{
    Process(p, Sine(220.0, kRate, static_cast<std::size_t>(blocks) * 64, 0.1), 64,
            [&](std::uint64_t b) { before(static_cast<int>(b)); });
}

TEST_F(InputStageTest, PatchGetIsAnsweredInTheSameBlockAndOncePerPeriodAfter)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("low_cut", 120.0f);
    RunBlocks(p, 100, [](int) {});
    // Activation marks the response changed: one notification a period (50
    // blocks of 64 frames) after the start.
    EXPECT_EQ(NotificationBlocks(ResponseNotifications(p)), std::vector<std::uint64_t>{49});
    p.ClearNotifications();

    RunBlocks(p, 200, [&](int b) {
        if (b == 0)
            p.PatchGet(uris::kFrequencyResponseVector, 17);
        if (b == 120)
            p.PatchGet(uris::kWaveShape1);  // not ours: no answer
    });
    const std::vector<Notification> sent = ResponseNotifications(p);
    ASSERT_EQ(NotificationBlocks(sent), (std::vector<std::uint64_t>{100, 150}));
    for (const Notification& n : sent)
    {
        EXPECT_EQ(n.frame, 0);
        EXPECT_EQ(n.objectType, LV2_PATCH__Set);
        EXPECT_EQ(n.valueType, LV2_ATOM__Vector);
        EXPECT_EQ(n.bodySize + 16, 344u);  // event time and atom header, then the object
        EXPECT_EQ(n.numbers, sent[0].numbers);
    }
    EXPECT_EQ(p.Notifications().size(), 2u);
}

TEST_F(InputStageTest, MovingAFilterControlSendsOneNotificationPerPeriod)
{
    const char* controls[] = {"low_cut", "high_cut", "shelf_level", "shelf_frequency"};
    const float starts[] = {40.0f, 3000.0f, 3.0f, 2000.0f};
    for (int c = 0; c < 4; ++c)
    {
        SCOPED_TRACE(controls[c]);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        RunBlocks(p, 640, [&](int b) { p.SetControl(controls[c], starts[c] + 0.01f * static_cast<float>(b)); });
        std::vector<std::uint64_t> want;
        for (std::uint64_t b = 49; b < 640; b += 50)
            want.push_back(b);
        EXPECT_EQ(NotificationBlocks(ResponseNotifications(p)), want);
    }
}

TEST_F(InputStageTest, TrimAndThresholdDoNotChangeTheResponse)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    RunBlocks(p, 60, [](int) {});
    p.ClearNotifications();
    RunBlocks(p, 300, [&](int b) {
        p.SetControl("trim", -10.0f + 0.05f * static_cast<float>(b));
        p.SetControl("gate_threshold", -70.0f + 0.1f * static_cast<float>(b));
    });
    EXPECT_TRUE(p.Notifications().empty());
}

TEST_F(InputStageTest, ZeroLengthBlocksApplyAtOnceAndNotifyAfterTheDelay)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    RunBlocks(p, 60, [](int) {});
    p.ClearNotifications();

    // A change in an empty block, then empty blocks: sent once 66 ms have passed.
    std::vector<Notification> sent = ExpectAChangeInEmptyBlocksIsShownAfter(
        p, "high_cut", 3000.0f, std::chrono::milliseconds(60), std::chrono::milliseconds(80));
    ASSERT_EQ(sent.size(), 1u);
    // The display shows the new high cut: -2.96 dB at the grid point nearest 3 kHz
    // would need interpolation; the top of the grid is clearly cut.
    EXPECT_LT(sent[0].numbers.back(), 0.05);
    p.ClearNotifications();

    // A change in an empty block followed by audio: sent with the first audio block.
    p.SetControl("high_cut", 13000.0f);
    p.Run(0);
    RunBlocks(p, 1, [](int) {});
    sent = ResponseNotifications(p);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].numbers.back(), 1.0, 1e-6);
}

TEST_F(InputStageTest, NotifyBufferTooSmallDropsTheWholeMessage)
{
    for (std::uint32_t capacity : {360u, 359u, 200u, 16u, 8u})
    {
        SCOPED_TRACE(capacity);
        InstanceOptions o = WorkerlessOptions();
        o.notifyCapacity = capacity;
        PluginInstance p(MainHost(), kPlugin.uri, o);
        p.PatchGet(uris::kFrequencyResponseVector);
        const std::vector<float> out = Process(p, Sine(500.0, kRate, 64, 0.25));
        EXPECT_EQ(p.Notifications().size(), capacity >= 360u ? 1u : 0u);
        EXPECT_EQ(out[10], Sine(500.0, kRate, 64, 0.25)[10] + kOffset);
    }
}

// The same input and control moves through an instance in each host mode.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    p.SetControl("gate_threshold", -50.0f);
    p.SetControl("trim", 6.0f);
    std::vector<float> in = Noise(48000, 0.3f);
    for (std::size_t i = 20000; i < 30000; ++i)
        in[i] *= 0.001f;
    const std::vector<float> out = Process(p, in, 100, [&](std::uint64_t b) {
        p.SetControl("low_cut", 30.0f + 2.0f * static_cast<float>(b % 100));
        p.SetControl("high_cut", 13000.0f - 40.0f * static_cast<float>(b % 200));
        p.SetControl("shelf_level", static_cast<float>(b % 26));
        p.SetControl("shelf_frequency", 1000.0f + 25.0f * static_cast<float>(b));
        if (b % 37 == 0)
            p.PatchGet(uris::kFrequencyResponseVector);
        if (b % 50 == 25)
            p.Run(0);
    });
    if (notifications)
        *notifications = ResponseNotifications(p).size();
    return out;
}

TEST_F(InputStageTest, HostModesGiveTheSameOutput)
{
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(Scripted, WorkerlessOptions()), 10u) << "notifications sent";
}

TEST_F(InputStageTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(InputStageTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::amp::test
