// The spectrum analyser, loaded from the laid-out bundle through its Turtle
// and run in the test host: tones at the top of the box where their bins are
// drawn (a low bin on its own column, a 999.02 Hz tone on a shared one), the
// level offset, the message cadence, subscriptions counted and never below
// none, bad subscription values, the notify buffer's size, the peak hold
// through the plug-in, a control change clearing it, a refused request, a job
// held through deactivate and activate, non-finite input, and the checks of
// real hosts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "framework/Uris.h"
#include "plugins/effects/analysis/SpectrumAnalyzer.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::PatchValue;
using host::PluginInstance;
using host::WorkerMode;
using spectrum_ports::kPlugin;

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 64;
constexpr double kN = 16384;

InstanceOptions Options(WorkerMode worker = WorkerMode::Synchronous)
{
    InstanceOptions o;
    o.worker = worker;
    return o;
}

double BinHz(double bin)
{
    return bin * kRate / kN;
}

// The column a bin is drawn on with the display from 10 Hz to 22 kHz.
int Column(std::size_t bin)
{
    const float logMin = std::log(10.0f);
    const float scale = 200.0f / (std::log(22000.0f) - logMin);
    return static_cast<int>((std::log(static_cast<float>(BinHz(static_cast<double>(bin)))) - logMin) * scale);
}

struct Response
{
    std::string spectrum, peaks;
};

// The two texts of every response sent, in order.
std::vector<Response> Responses(const PluginInstance& p)
{
    std::vector<Response> out;
    for (const host::Notification& n : NotificationsOf(p, uris::kSpectrumResponse))
    {
        // ["spectrum", "peaks"]: the texts hold no quotes.
        const std::string& j = n.valueJson;
        const std::size_t a = j.find('"'), b = j.find('"', a + 1), c = j.find('"', b + 1), d = j.find('"', c + 1);
        EXPECT_NE(d, std::string::npos) << j.substr(0, 80);
        if (d == std::string::npos)
            continue;
        out.push_back({j.substr(a + 1, b - a - 1), j.substr(c + 1, d - c - 1)});
    }
    return out;
}

// The y of the point drawn at column x (NaN when there is none).
double YAt(const std::string& path, int x)
{
    const std::string key = " L" + std::to_string(x) + ",";
    const std::size_t at = path.find(key);
    if (at == std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();
    return std::stod(path.substr(at + key.size()));
}

void Subscribe(PluginInstance& p, bool on = true)
{
    p.PatchSet(uris::kSpectrumEnable, PatchValue::Bool(on));
}

// A subscribed analyser over `input`, the display from 10 Hz to 22 kHz.
std::vector<Response> Analyse(const std::vector<float>& input, float offset = 0.0f, InstanceOptions options = Options())
{
    PluginInstance p(MainHost(), kPlugin.uri, options);
    p.SetControl("min_frequency", 10.0f);
    p.SetControl("max_frequency", 22000.0f);
    p.SetControl("level_offset", offset);
    Subscribe(p);
    // A threaded worker finishes each job before the next block, as it would
    // in real time (here blocks come far faster than that).
    Process(p, input, kBlock, [&](std::uint64_t) {
        if (options.worker == WorkerMode::Threaded)
            p.GetWorker().WaitIdle();
    });
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    return Responses(p);
}

class SpectrumAnalyzerTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(SpectrumAnalyzerTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

TEST_F(SpectrumAnalyzerTest, TonesOnABinAreDrawnAtTheTopOfTheBoxPlusTheOffset)
{
    struct Case
    {
        const char* name;
        double bin;
        float offset;
        double y;
    };
    const Case cases[] = {
        {"bin 20 (58.59 Hz), its own column", 20, 0.0f, 0.0},
        {"bin 20, offset +10", 20, 10.0f, -125.0},
        {"bin 20, offset -10", 20, -10.0f, 125.0},
        {"bin 341 (999.02 Hz), a shared column", 341, 0.0f, 0.0},
        {"bin 341, offset +10", 341, 10.0f, -125.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Response> sent = Analyse(Sine(BinHz(c.bin), kRate, 48000, 1.0), c.offset);
        ASSERT_GE(sent.size(), 14u);
        EXPECT_NEAR(YAt(sent.back().spectrum, Column(static_cast<std::size_t>(c.bin))), c.y, 1.25);
        EXPECT_NEAR(YAt(sent.back().peaks, Column(static_cast<std::size_t>(c.bin))), c.y, 1.25);
    }
}

TEST_F(SpectrumAnalyzerTest, FifteenResponsesASecondWhileSubscribed)
{
    // 150 jobs in 10 s; the last response goes out in the block after.
    const std::vector<float> input = PluckedClip(10.0, kRate);
    for (const WorkerMode mode : {WorkerMode::Synchronous, WorkerMode::Threaded, WorkerMode::None})
    {
        SCOPED_TRACE(host::WorkerModeName(mode));
        const std::size_t sent = Analyse(input, 0.0f, Options(mode)).size();
        EXPECT_GE(sent, 148u);
        EXPECT_LE(sent, 150u);
    }
}

TEST_F(SpectrumAnalyzerTest, SubscriptionsAreCountedAndNeverGoBelowNone)
{
    struct Step
    {
        std::vector<bool> messages;  // spectrumEnable values sent before the second
        bool sendingAfter;
    };
    const Step steps[] = {
        {{}, false},
        {{true}, true},
        {{true, true, false}, true},
        {{true, true, false, false}, false},
        {{false}, false},              // a lone unsubscription
        {{false, false, true}, true},  // ... does not need two subscriptions to undo
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(testing::Message() << s.messages.size() << " messages, sending " << s.sendingAfter);
        PluginInstance p(MainHost(), kPlugin.uri, Options());
        const std::vector<float> tone = Sine(440.0, kRate, 2 * 48000, 0.5);
        Process(p, tone, kBlock, [&](std::uint64_t b) {
            if (b == 10)
                for (const bool on : s.messages)
                    Subscribe(p, on);
            if (b == 750)
                p.ClearNotifications();
        });
        EXPECT_EQ(Responses(p).size() > 0, s.sendingAfter);
    }
}

TEST_F(SpectrumAnalyzerTest, OnlyABoolOrAnIntOfFourBytesSubscribes)
{
    struct Case
    {
        const char* name;
        PatchValue value;
        bool subscribes;
    };
    const Case cases[] = {
        {"Bool true", PatchValue::Bool(true), true},
        {"Int 1", PatchValue::Int(1), true},
        {"Int 0", PatchValue::Int(0), false},
        {"Float 1", PatchValue::Float(1.0f), false},
        {"String", PatchValue::String("true"), false},
        {"Long 1", PatchValue::Long(1), false},
        {"zero-size Bool", PatchValue::Raw(LV2_ATOM__Bool, ""), false},
        {"two-byte Int", PatchValue::Raw(LV2_ATOM__Int, std::string("\x01\x00", 2)), false},
        {"lone false", PatchValue::Bool(false), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginInstance p(MainHost(), kPlugin.uri, Options());
        p.PatchSet(uris::kSpectrumEnable, c.value);
        Process(p, Sine(440.0, kRate, 48000, 0.5), kBlock);
        EXPECT_EQ(!Responses(p).empty(), c.subscribes);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

TEST_F(SpectrumAnalyzerTest, TheNotifyBufferHoldsTheLargestResponseAndASmallOneGetsNoPartOfIt)
{
    // The declared size holds a response at its longest.
    PluginInstance p(MainHost(), kPlugin.uri, Options());
    const std::uint32_t declared = p.Ports()[*p.PortIndex("notify")].minimumSize;
    EXPECT_EQ(declared, portgen::RequiredNotifyBytes(kPlugin));
    // Noise: every column drawn with a height of four digits and a fraction.
    const std::vector<Response> noisy = Analyse(Noise(48000, 0.9f));
    ASSERT_FALSE(noisy.empty());
    PluginInstance q(MainHost(), kPlugin.uri, Options());
    Subscribe(q);
    Process(q, Noise(48000, 0.9f), kBlock);
    for (const host::Notification& n : NotificationsOf(q, uris::kSpectrumResponse))
        EXPECT_LE(portgen::kSequenceHeaderBytes + 8u + 8u + n.bodySize, declared);

    // A 1 KB buffer: nothing at all, and the audio still passes.
    InstanceOptions small = Options();
    small.notifyCapacity = 1024;
    PluginInstance r(MainHost(), kPlugin.uri, small);
    Subscribe(r);
    const std::vector<float> input = Sine(440.0, kRate, 48000, 0.5);
    EXPECT_EQ(Process(r, input, kBlock), input);
    EXPECT_TRUE(r.Notifications().empty());
    EXPECT_EQ(r.NonFiniteBlocks(), 0u);
}

TEST_F(SpectrumAnalyzerTest, APeakHoldsForThirtyResponsesThenRises25PerResponse)
{
    // A full-scale tone on bin 20 for exactly eight job intervals, then silence.
    std::vector<float> input = Sine(BinHz(20), kRate, 4 * 48000, 1.0);
    std::fill(input.begin() + 8 * 3200, input.end(), 0.0f);
    const std::vector<Response> sent = Analyse(input);
    ASSERT_GE(sent.size(), 55u);
    const int x = Column(20);
    // The frames that end at 16384 samples or later hold nothing but the tone
    // (responses 5 to 7); the hold starts at the last of them that read higher.
    std::size_t falling = 8;
    while (falling < sent.size() && YAt(sent[falling].peaks, x) <= 1.25)
        ++falling;
    EXPECT_GE(falling, 5u + 30u);
    EXPECT_LE(falling, 7u + 30u);
    for (std::size_t j = 0; j < 20; ++j)
        EXPECT_NEAR(YAt(sent[falling + j].peaks, x), 25.0 * static_cast<double>(j + 1), 1.25) << "response " << j;
}

TEST_F(SpectrumAnalyzerTest, AControlChangeClearsThePeakHold)
{
    PluginInstance p(MainHost(), kPlugin.uri, Options());
    Subscribe(p);
    std::vector<float> input = Sine(BinHz(40), kRate, 2 * 48000, 1.0);
    std::fill(input.begin() + 48000, input.end(), 0.0f);
    std::size_t changedAt = 0;
    Process(p, input, kBlock, [&](std::uint64_t b) {
        if (b == 1200)
        {
            p.SetControl("level_offset", -3.0f);
            changedAt = Responses(p).size();
        }
    });
    const std::vector<Response> sent = Responses(p);
    ASSERT_GT(sent.size(), changedAt + 2);
    // The response sent in the block of the change is the job before it; the
    // next one is the first job after it.
    EXPECT_NE(sent[changedAt].peaks, sent[changedAt].spectrum);
    EXPECT_EQ(sent[changedAt + 1].peaks, sent[changedAt + 1].spectrum);
}

TEST_F(SpectrumAnalyzerTest, ARefusedRequestIsAskedAgainOneIntervalLater)
{
    InstanceOptions o = Options();
    o.refuseRequests = 1;
    const std::vector<Response> sent = Analyse(Sine(BinHz(20), kRate, 48000, 1.0), 0.0f, o);
    // One second: 15 intervals, the first refused; the last response goes
    // out in the block after.
    EXPECT_EQ(sent.size(), 13u);
    EXPECT_NEAR(YAt(sent.back().spectrum, Column(20)), 0.0, 1.25);

    PluginInstance refusing(MainHost(), kPlugin.uri, Options(WorkerMode::Refusing));
    Subscribe(refusing);
    Process(refusing, Sine(440.0, kRate, 48000, 0.5), kBlock);
    EXPECT_TRUE(Responses(refusing).empty());
    EXPECT_GE(refusing.GetWorker().Refused(), 14u);
}

// A host that refuses the worker's reply: that analysis is still shown, and
// every later interval brings one.
TEST_F(SpectrumAnalyzerTest, AReplyTheHostRefusesIsStillShownAndAnalysisGoesOn)
{
    InstanceOptions o = Options();
    o.refuseReplies = 1;
    const std::vector<Response> sent = Analyse(Sine(BinHz(20), kRate, 48000, 1.0), 0.0f, o);
    EXPECT_GE(sent.size(), 13u);
    ASSERT_FALSE(sent.empty());
    EXPECT_NEAR(YAt(sent.back().spectrum, Column(20)), 0.0, 1.25);
}

TEST_F(SpectrumAnalyzerTest, AJobHeldThroughDeactivateAndActivateGivesOneCorrectResponse)
{
    PluginInstance p(MainHost(), kPlugin.uri, Options(WorkerMode::Held));
    p.SetControl("min_frequency", 10.0f);
    p.SetControl("max_frequency", 22000.0f);
    p.Activate();
    Subscribe(p);
    const std::vector<float> tone = Sine(BinHz(20), kRate, 4 * 48000, 1.0);
    std::size_t at = 0;
    auto block = [&] {
        std::copy_n(tone.begin() + static_cast<std::ptrdiff_t>(at), kBlock, p.AudioIn(0));
        at += kBlock;
        p.Run(kBlock);
    };
    // Jobs released as they come for a second: the ring is full of the tone.
    while (at < 48000)
    {
        block();
        if (p.GetWorker().Pending() > 0)
        {
            p.GetWorker().Release(1);
            ASSERT_TRUE(p.GetWorker().WaitIdle());
        }
    }
    while (p.GetWorker().Pending() == 0)
        block();
    const std::uint64_t scheduled = p.GetWorker().Scheduled();
    p.Deactivate();
    p.Activate();
    for (int i = 0; i < 200; ++i)
        block();
    EXPECT_EQ(p.GetWorker().Scheduled(), scheduled) << "a second job was started beside the held one";
    p.ClearNotifications();
    p.GetWorker().Release(1);
    ASSERT_TRUE(p.GetWorker().WaitIdle());
    block();  // the response arrives after this block
    block();  // and goes out in this one
    const std::vector<Response> sent = Responses(p);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(YAt(sent[0].spectrum, Column(20)), 0.0, 1.25);
    // And the cycle goes on.
    for (int i = 0; i < 60; ++i)
        block();
    EXPECT_EQ(p.GetWorker().Scheduled(), scheduled + 1);
}

TEST_F(SpectrumAnalyzerTest, NonFiniteInputIsDrawnAtTheFloorAndTheCurveComesBack)
{
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(bad);
        std::vector<float> input = Sine(BinHz(20), kRate, 2 * 48000, 1.0);
        const std::size_t badAt = 48000;
        input[badAt] = bad;
        PluginInstance p(MainHost(), kPlugin.uri, Options());
        p.SetControl("min_frequency", 10.0f);
        p.SetControl("max_frequency", 22000.0f);
        Subscribe(p);
        std::vector<std::size_t> sentBefore;  // responses sent before each block
        const std::vector<float> out = Process(p, input, kBlock, [&](std::uint64_t) {
            sentBefore.push_back(NotificationsOf(p, uris::kSpectrumResponse).size());
        });
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        for (const float x : out)
            ASSERT_TRUE(std::isfinite(x));
        const std::vector<Response> sent = Responses(p);
        for (const Response& r : sent)
        {
            EXPECT_EQ((r.spectrum + r.peaks).find("nan"), std::string::npos);
            EXPECT_EQ((r.spectrum + r.peaks).find("inf"), std::string::npos);
        }
        // Responses whose frame ends 16384 clean samples after the bad one
        // show the tone again.
        const std::size_t clean = sentBefore[(badAt + 16384 + 3200) / kBlock + 1];
        ASSERT_LT(clean, sent.size());
        for (std::size_t j = clean; j < sent.size(); ++j)
            EXPECT_NEAR(YAt(sent[j].spectrum, Column(20)), 0.0, 1.25) << "response " << j;
        // While it was in the frame the tone's column was at the floor.
        const std::size_t during = sentBefore[(badAt + 3200) / kBlock + 1];
        EXPECT_NEAR(YAt(sent[during].spectrum, Column(20)), 1875.0, 0.5);
    }
}

TEST_F(SpectrumAnalyzerTest, ControlsClampToTheirRanges)
{
    auto run = [](float lowest, float highest, float offset) {
        PluginInstance p(MainHost(), kPlugin.uri, Options());
        p.SetControl("min_frequency", lowest);
        p.SetControl("max_frequency", highest);
        p.SetControl("level_offset", offset);
        Subscribe(p);
        Process(p, PluckedClip(1.0, kRate), kBlock);
        std::string all;
        for (const Response& r : Responses(p))
            all += r.spectrum + "|" + r.peaks + "\n";
        return all;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string expected = run(400.0f, 1000.0f, 30.0f);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(run(1000.0f, 500.0f, 100.0f), expected);
    EXPECT_EQ(run(inf, -inf, inf), expected);
    EXPECT_EQ(run(nan, nan, nan), run(20.0f, 20000.0f, 0.0f));
}

// One input, control moves, a subscription; the count of responses is the
// notifications the checks look at.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    Subscribe(p);
    const std::vector<float> out = Process(p, PluckedClip(2.0, kRate), 100, [&](std::uint64_t b) {
        p.SetControl("min_frequency", b < 300 ? 20.0f : 30.0f);
        p.SetControl("level_offset", b < 500 ? 0.0f : 6.0f);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(SpectrumAnalyzerTest, HostModesGiveTheSameOutput)
{
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(Scripted, Options()), 0u);
}
TEST_F(SpectrumAnalyzerTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, Options());
}
TEST_F(SpectrumAnalyzerTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, Options(), kPlugin.uri);
    ExpectRunPassesTheRealTimeCheck(Scripted, Options(WorkerMode::None), kPlugin.uri);
}
TEST_F(SpectrumAnalyzerTest, EveryOutputIsWrittenEveryBlock)
{
    ExpectFiniteOutput(Scripted, Options(WorkerMode::Threaded));
}

}  // namespace
}  // namespace vorn::effects::test
