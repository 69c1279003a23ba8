// The cabinet simulator loaded from the installed bundle through its Turtle and
// run in the test host: neutral path and latency, comb notches, clamping, the
// response display against measured gains, the display's timing, the
// real-time check and the host modes of real hosts.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/patch/patch.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>

#include "dsp/DbToGain.h"
#include "framework/Uris.h"
#include "plugins/amp/CabSim.ports.h"
#include "plugins/amp/tests/AmpHostChecks.h"
#include "testhost/kit/Kit.h"

namespace vorn::amp::test {
namespace {

using namespace vorn::test;

using cab_sim_ports::kPlugin;
using host::InstanceOptions;
using host::Notification;
using host::PluginInstance;

// Drives whole plug-in instances through their ports and judges them by the audio and the
// notifications that come out. Most tests create an instance, set controls by symbol, push noise
// or a tone through Process, and compare with a formula, a second instance or a measured gain.
// RunBlocks counts its callback's blocks from 0 on each call, whereas notifications carry the
// instance's running block number, so a second run after 100 blocks starts at 100. Timing tests
// first run 100 blocks and clear the notifications, because activation itself causes a response.
// Scripted is one fixed session that the last three tests replay under different conditions.
constexpr double kRate = 48000;
// Constant added to the output, so silence in gives 2e-6 out; sample comparisons have to include
// it.
constexpr float kOffset = 2e-6f;

// Runs `blocks` blocks of 64 frames of a quiet tone; `before` may move controls.
template <class Before>
void RunBlocks(PluginInstance& p, int blocks, Before&& before)
{
    // The tone's length is a whole number of blocks, so no short block disturbs the block counts
    // the tests rely on.
    Process(p, Sine(330.0, p.Options().sampleRate, static_cast<std::size_t>(blocks) * 64, 0.1), 64,
            [&](std::uint64_t b) { before(static_cast<int>(b)); });
}

class CabSimTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(CabSimTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    // ExpectPortsAre can stop on a fatal failure, which leaves only the helper. The wrapper ends
    // the test too, so Ports()[10] below is not read from a list of the wrong length. The NAN
    // limits belong to ports that are not controls and are never compared; NAN equals nothing, so
    // a comparison would fail.
    ASSERT_NO_FATAL_FAILURE(ExpectPortsAre(p,
                                           {
                                               {"low_cut", host::PortType::Control, true, 30, 300},
                                               {"shelf_cut", host::PortType::Control, true, 0, 25},
                                               {"shelf_frequency", host::PortType::Control, true, 1000, 8000},
                                               {"high_cut", host::PortType::Control, true, 2000, 13000},
                                               {"comb_depth", host::PortType::Control, true, 0, 1},
                                               {"comb_frequency", host::PortType::Control, true, 1000, 10000},
                                               {"level", host::PortType::Control, true, -60, 30},
                                               {"in", host::PortType::Audio, true, NAN, NAN},
                                               {"out", host::PortType::Audio, false, NAN, NAN},
                                               {"control", host::PortType::Atom, true, NAN, NAN},
                                               {"notify", host::PortType::Atom, false, NAN, NAN},
                                           },
                                           cab_sim_ports::kPorts));
    // Port 10 is notify. One response needs 1048 bytes: 16 for the sequence header, 16 for the
    // event's time and atom header, and 1016 for the body.
    EXPECT_GE(p.Ports()[10].minimumSize, 1048u);
    EXPECT_EQ(MainHost().Properties(kPlugin.uri, false), std::vector<std::string>{uris::kFrequencyResponseVector});
}

// Neutral settings: the input, delayed by the comb's direct delay, plus 2e-6.
TEST_F(CabSimTest, NeutralSettingsDelayByTheDirectPathOnly)
{
    struct Case
    {
        double rate;
        float combFrequency;
        std::size_t delay;
    };
    // The direct path is delayed only when half a notch period, rounded to samples, is shorter
    // than the 11 samples to the interpolator's centre tap. At 48 kHz and 10 kHz it is 2.4
    // samples, rounded to 2, so 11 - 2 = 9; at 4 kHz it is 6, so 5; at 1 kHz it is 24, so 0.
    for (const Case c : {Case{48000, 1000, 0}, Case{48000, 10000, 9}, Case{44100, 10000, 9}, Case{48000, 4000, 5},
                         Case{96000, 1000, 0}})
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " " << c.combFrequency);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions(c.rate));
        p.SetControl("comb_frequency", c.combFrequency);
        const std::vector<float> in = Noise(4800, 0.5f, 777);
        const std::vector<float> out = Process(p, in);
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            // Until the delay has filled, the only thing expected is the constant offset.
            const float want = (i >= c.delay ? in[i - c.delay] : 0.0f) + kOffset;
            ASSERT_NEAR(out[i], want, 1e-6) << "sample " << i;
        }
    }
}

TEST_F(CabSimTest, CombNotchesAtDepthOne)
{
    struct Case
    {
        double rate;
        float combFrequency;
    };
    for (const Case c :
         {Case{48000, 1000}, Case{48000, 10000}, Case{48000, 2718}, Case{44100, 5000}, Case{44100, 1000}})
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " " << c.combFrequency);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions(c.rate));
        p.SetControl("comb_frequency", c.combFrequency);
        p.SetControl("comb_depth", 1.0f);
        // At depth 1 both paths have gain 0.5. The delay is half a period of the notch frequency,
        // so the two cancel there.
        EXPECT_LT(ToDb(MeasureGain(p, c.combFrequency)), -60.0);
        // At twice the notch frequency the delay is a whole period and the halves add up to 1,
        // which is 0 dB.
        EXPECT_NEAR(ToDb(MeasureGain(p, 2.0 * c.combFrequency)), 0.0, 0.1);
        // At 1.5 times it the delay is three quarters of a period, so the halves are at right
        // angles: the square root of 0.5, or -3.01 dB.
        EXPECT_NEAR(ToDb(MeasureGain(p, 1.5 * c.combFrequency)), -3.01, 0.05);
    }
}

// Values outside a range are clamped; a clamped low or high cut at its end is off.
TEST_F(CabSimTest, ControlsClampToTheirRanges)
{
    struct Case
    {
        const char* control;
        float value;
        float equivalent;
    };
    const Case cases[] = {
        {"low_cut", 20.0f, 30.0f},           {"high_cut", 14000.0f, 13000.0f}, {"low_cut", 1000.0f, 300.0f},
        {"high_cut", 100.0f, 2000.0f},       {"shelf_cut", 40.0f, 25.0f},      {"shelf_frequency", 90000.0f, 8000.0f},
        {"comb_frequency", 500.0f, 1000.0f}, {"comb_depth", 3.0f, 1.0f},       {"level", 90.0f, 30.0f},
        {"level", -100.0f, -60.0f},
    };
    const std::vector<float> in = Noise(9600, 0.25f, 777);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.control << " " << c.value);
        PluginInstance a(MainHost(), kPlugin.uri, WorkerlessOptions());
        PluginInstance b(MainHost(), kPlugin.uri, WorkerlessOptions());
        // Shelf and comb are switched on so that the rows for their frequencies can affect the
        // sound at all. This comes before the control under test, so the shelf_cut and comb_depth
        // rows replace these values.
        for (PluginInstance* p : {&a, &b})
        {
            p->SetControl("shelf_cut", 6.0f);
            p->SetControl("comb_depth", 0.4f);
        }
        a.SetControl(c.control, c.value);
        b.SetControl(c.control, c.equivalent);
        // Clamping has to give the very same setting, so the outputs must match bit for bit,
        // without a tolerance.
        EXPECT_EQ(Process(a, in), Process(b, in));
    }
    // The ends of the cuts are exactly the neutral path.
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    // Clamped to 30 and 13000, the ends at which the cuts drop out. The comparison below is exact
    // and unshifted, so it also relies on the default comb settings adding no delay.
    p.SetControl("low_cut", 20.0f);
    p.SetControl("high_cut", 14000.0f);
    const std::vector<float> out = Process(p, in);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i] + kOffset);
}

// Filled by position, and all fields are floats: a changed order still compiles but sends values
// to the wrong controls.
struct Setting
{
    float lowCut, highCut, shelfCut, shelfFrequency, combDepth, combFrequency, level;
};

// Sets all seven controls, so a test using it does not depend on the table's defaults.
void Apply(PluginInstance& p, const Setting& s)
{
    p.SetControl("low_cut", s.lowCut);
    p.SetControl("high_cut", s.highCut);
    p.SetControl("shelf_cut", s.shelfCut);
    p.SetControl("shelf_frequency", s.shelfFrequency);
    p.SetControl("comb_depth", s.combDepth);
    p.SetControl("comb_frequency", s.combFrequency);
    p.SetControl("level", s.level);
}

TEST_F(CabSimTest, ResponseVectorMatchesMeasuredSineGainsWithTheLevel)
{
    // The second row has both cuts at their off ends and no shelf, which leaves a full-depth comb
    // alone; the others combine all stages with a level other than 0.
    const Setting settings[] = {
        {100, 5000, 10, 2000, 0.5f, 3000, -6},
        {30, 13000, 0, 4000, 1.0f, 1000, 0},
        {250, 8000, 25, 8000, 0.3f, 7000, 12},
    };
    for (const Setting& s : settings)
    {
        SCOPED_TRACE(::testing::Message() << s.lowCut << " " << s.highCut << " " << s.shelfCut << " " << s.combDepth
                                          << " " << s.combFrequency << " " << s.level);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Apply(p, s);
        // Asking for the response gets it in the next block, without the 0.1 s wait that a control
        // change has.
        p.PatchGet(uris::kFrequencyResponseVector);
        p.Run(64);
        const std::vector<Notification> sent = ResponseNotifications(p);
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<double>& v = sent[0].numbers;
        // Four leading numbers, then 236 gains; grid point i is therefore at v[4 + i].
        ASSERT_EQ(v.size(), 240u);
        EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 4), (std::vector<double>{30, 20000, 20, -20}));
        for (int i : {0, 47, 101, 150, 178, 197, 214})
        {
            const double f = ResponseGridHz(i, 236);
            SCOPED_TRACE(f);
            const double measured = MeasureGain(p, static_cast<float>(f));
            // Gains are linear, so 1e-3 is -60 dB. So deep in a notch a tiny absolute error is
            // many dB, and the dB comparison below would say nothing.
            if (v[4 + i] < 1e-3)
            {
                EXPECT_LT(measured, 2e-3);  // inside a notch: both deep
                continue;
            }
            EXPECT_NEAR(ToDb(measured), ToDb(v[4 + i]), 0.1);
        }
    }
}

// A change is shown once 0.1 s of audio has passed, counting its own block: the
// 75th block of 64 frames at 48 kHz.
TEST_F(CabSimTest, DisplayFollowsAChangeInThe75thBlock)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    RunBlocks(p, 100, [](int) {});
    // Block numbers start at 0, so the 75th block is 74: 75 * 64 = 4800 frames, 0.1 s at 48 kHz.
    EXPECT_EQ(NotificationBlocks(ResponseNotifications(p)), std::vector<std::uint64_t>{74}) << "after activation";
    p.ClearNotifications();

    RunBlocks(p, 300, [&](int b) {
        if (b == 0)
            p.SetControl("low_cut", 150.0f);
        // A further change on the way restarts the wait.
        if (b == 100)
            p.SetControl("comb_depth", 0.5f);
        // 50 blocks after the depth change, still within its wait of 75. Without a restart the
        // second response would come in block 100 + 100 + 74 = 274 instead of 324.
        if (b == 150)
            p.SetControl("high_cut", 9000.0f);
    });
    EXPECT_EQ(NotificationBlocks(ResponseNotifications(p)), (std::vector<std::uint64_t>{100 + 74, 100 + 150 + 74}));
}

TEST_F(CabSimTest, PatchGetIsAnsweredInTheSameBlockOnly)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    RunBlocks(p, 100, [](int) {});
    p.ClearNotifications();
    RunBlocks(p, 200, [&](int b) {
        if (b == 3)
            p.PatchGet(uris::kFrequencyResponseVector, 40);
        // Neither a request for another property nor an attempt to set this one may produce a
        // response; only the request in block 3 of this run does.
        if (b == 50)
            p.PatchGet(uris::kWaveShape2);
        if (b == 60)
            p.PatchSet(uris::kFrequencyResponseVector, host::PatchValue::Vector({1, 2, 3}));
    });
    const std::vector<Notification> sent = ResponseNotifications(p);
    ASSERT_EQ(NotificationBlocks(sent), std::vector<std::uint64_t>{103});
    EXPECT_EQ(sent[0].frame, 0);
    EXPECT_EQ(sent[0].objectType, LV2_PATCH__Set);
    EXPECT_EQ(sent[0].bodySize + 16, 1032u);
    // Counts every kind of notification, so the other two messages must not have caused a reply of
    // a different type either.
    EXPECT_EQ(p.Notifications().size(), 1u);
}

TEST_F(CabSimTest, ALevelChangeAloneResendsTheScaledDisplay)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Apply(p, {100, 5000, 10, 2000, 0.5f, 3000, 0});
    p.PatchGet(uris::kFrequencyResponseVector);
    RunBlocks(p, 100, [](int) {});
    // The request is answered in the first block, so the front entry is the curve at level 0 even
    // if another follows later in the run.
    const std::vector<double> atZero = ResponseNotifications(p).front().numbers;
    p.ClearNotifications();

    p.SetControl("level", -6.0f);
    RunBlocks(p, 100, [](int) {});
    const std::vector<Notification> sent = ResponseNotifications(p);
    ASSERT_EQ(NotificationBlocks(sent), std::vector<std::uint64_t>{100 + 74});
    const double gain = DbToGain(-6.0f);
    // Starts after the four leading numbers, which the level does not scale. The absolute part of
    // the tolerance covers points where the curve is close to zero.
    for (std::size_t i = 4; i < 240; ++i)
        EXPECT_NEAR(sent[0].numbers[i], atZero[i] * gain, 1e-6 * atZero[i] + 1e-9) << i;
}

TEST_F(CabSimTest, ChangesInEmptyBlocks)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    RunBlocks(p, 100, [](int) {});
    p.ClearNotifications();

    // Only empty blocks follow: shown once 100 ms have passed.
    ExpectAChangeInEmptyBlocksIsShownAfter(p, "shelf_cut", 12.0f, std::chrono::milliseconds(90),
                                           std::chrono::milliseconds(120));
    p.ClearNotifications();

    // Audio follows: shown with the first block that has frames.
    p.SetControl("shelf_cut", 3.0f);
    p.Run(0);
    // One block is 64 frames, 1.3 ms, far less than the 0.1 s a change made during audio waits;
    // the response must come at once all the same.
    RunBlocks(p, 1, [](int) {});
    EXPECT_EQ(ResponseNotifications(p).size(), 1u);
}

TEST_F(CabSimTest, NotifyBufferHoldsOneWholeMessageOrNothing)
{
    // An exact fit, one byte too few, and far too few. A message that does not fit is left out
    // whole, never cut short.
    for (std::uint32_t capacity : {1048u, 1047u, 360u})
    {
        SCOPED_TRACE(capacity);
        InstanceOptions o = WorkerlessOptions();
        o.notifyCapacity = capacity;
        PluginInstance p(MainHost(), kPlugin.uri, o);
        p.PatchGet(uris::kFrequencyResponseVector);
        p.Run(64);
        EXPECT_EQ(p.Notifications().size(), capacity >= 1048u ? 1u : 0u);
    }
}

// Everything done here depends only on the block index, so two runs can be compared sample by
// sample. Keep it free of clocks and of randomness that differs between runs.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    Apply(p, {80, 7000, 8, 3000, 0.7f, 4000, 3});
    const std::vector<float> in = Noise(48000, 0.3f, 777);
    // 48000 samples in blocks of 100 make 480 blocks. The controls move in every block and stay
    // inside their ranges: the comb frequency climbs from 1000 to 9970 Hz, the depth steps from 0
    // to 1.
    const std::vector<float> out = Process(p, in, 100, [&](std::uint64_t b) {
        p.SetControl("comb_frequency", 1000.0f + 30.0f * static_cast<float>(b % 300));
        p.SetControl("comb_depth", static_cast<float>(b % 11) / 10.0f);
        p.SetControl("low_cut", 30.0f + static_cast<float>(b % 50));
        p.SetControl("level", -6.0f + static_cast<float>(b % 7));
        // Blocks 0, 41, up to 451: 12 requests.
        if (b % 41 == 0)
            p.PatchGet(uris::kFrequencyResponseVector);
        // An empty block between two with audio, after this block's control changes, so Run(0) is
        // the first to see them.
        if (b % 60 == 30)
            p.Run(0);
    });
    if (notifications)
        *notifications = ResponseNotifications(p).size();
    return out;
}

TEST_F(CabSimTest, HostModesGiveTheSameOutput)
{
    // The script's 12 requests alone exceed 10. The count makes sure that responses were really
    // being sent while the outputs were compared.
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(Scripted, WorkerlessOptions()), 10u) << "notifications sent";
}

TEST_F(CabSimTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(CabSimTest, RunPassesTheRealTimeCheck)
{
    // The script brings control changes, property requests and empty blocks under the check, not
    // just steady audio.
    ExpectRunPassesTheRealTimeCheck(Scripted, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::amp::test
