// The tone stack loaded from the installed bundle through its Turtle and run in
// the test host: each model against its analogue design, the model port's
// truncation, the dezipped gain, the response display against measured gains
// and its timing, state clearing on model switches, activation before the
// ports are connected, the real-time check and the host modes of real hosts.
#include <gtest/gtest.h>

#include <lv2/patch/patch.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <tuple>

#include "dsp/BaxandallToneStack.h"
#include "dsp/ToneStackFilter.h"
#include "framework/Uris.h"
#include "plugins/amp/ToneStack.ports.h"
#include "plugins/amp/tests/AmpHostChecks.h"
#include "testhost/kit/Kit.h"

namespace vorn::amp::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::Notification;
using host::PluginInstance;
using tone_stack_ports::kPlugin;

constexpr double kRate = 48000;
// The stack adds this constant after the gain, so its output for silence is exactly this value and
// not zero. AppliedGain subtracts it unscaled, and the model switch test compares samples with it
// bit for bit.
constexpr float kOffset = 2e-6f;

template <class Before>
void RunBlocks(PluginInstance& p, int blocks, Before&& before)
{
    // Runs one 64-frame block per count, on a quiet sine at the instance's own rate. The index
    // handed to `before` starts at 0 in each call, while NotificationBlocks counts from the
    // instance's first block, so expectations after an earlier run add the blocks already run.
    Process(p, Sine(330.0, p.Options().sampleRate, static_cast<std::size_t>(blocks) * 64, 0.1), 64,
            [&](std::uint64_t b) { before(static_cast<int>(b)); });
}

void Knobs(PluginInstance& p, float bass, float mid, float treble, float model)
{
    // Leaves the gain port alone, so a fresh instance stays at its default of 0 dB. The model is a
    // float so that a test can also send fractional and out-of-range values.
    p.SetControl("bass", bass);
    p.SetControl("mid", mid);
    p.SetControl("treble", treble);
    p.SetControl("model", model);
}

// The analogue design of a passive stack: |H(j 2 pi f)| in dB.
double PassiveAnalogueDb(int model, float bass, float mid, float treble, double f)
{
    // Takes the coefficients of the s-domain prototype, before any discretisation, so the result
    // has no sample rate in it. Both cubics are evaluated by Horner's rule at a point on the
    // imaginary axis.
    const FilterCoefficients3 p = QmNumerics::ToneStackFilter::Prototype(model, bass, mid, treble);
    const std::complex<double> s(0.0, 2.0 * std::numbers::pi * f);
    const std::complex<double> h =
        (p.b0 + s * (p.b1 + s * (p.b2 + s * p.b3))) / (p.a0 + s * (p.a1 + s * (p.a2 + s * p.a3)));
    return ToDb(std::abs(h));
}

double BaxandallAnalogueDb(float bass, float mid, float treble, double f)
{
    // The constructor needs a rate, but the value read back is the design's response. It is a
    // linear gain, hence the conversion to dB.
    QmNumerics::BaxandallToneStack design(kRate);
    design.Design(bass, mid, treble);
    return ToDb(design.GetDesignFrequencyResponse(f));
}

class ToneStackTest : public ::testing::Test
{
protected:
    // Runs before each test body, as every test here loads the plug-in from the main bundle.
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(ToneStackTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    // A fatal failure inside the helper returns only from the helper. Without this wrapper the
    // test would go on and index port 8 of a port list that may be too short. NAN stands for a
    // port without a range.
    ASSERT_NO_FATAL_FAILURE(ExpectPortsAre(p,
                                           {
                                               {"bass", host::PortType::Control, true, 0, 1},
                                               {"mid", host::PortType::Control, true, 0, 1},
                                               {"treble", host::PortType::Control, true, 0, 1},
                                               {"model", host::PortType::Control, true, 0, 2},
                                               {"gain", host::PortType::Control, true, -40, 30},
                                               {"in", host::PortType::Audio, true, NAN, NAN},
                                               {"out", host::PortType::Audio, false, NAN, NAN},
                                               {"control", host::PortType::Atom, true, NAN, NAN},
                                               {"notify", host::PortType::Atom, false, NAN, NAN},
                                           },
                                           tone_stack_ports::kPorts));
    // Port 8 is `notify`. One whole response message takes 360 bytes, and a host that sizes the
    // buffer from this minimum must be able to receive it.
    EXPECT_GE(p.Ports()[8].minimumSize, 360u);
    EXPECT_EQ(MainHost().Properties(kPlugin.uri, false), std::vector<std::string>{uris::kFrequencyResponseVector});
}

// The expected figures are written out instead of being computed from Prototype. A wrong prototype
// coefficient would shift the reference of the next test as well, but not these numbers.
TEST_F(ToneStackTest, FirstPassiveModelAtItsReferenceSetting)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Knobs(p, 0.5f, 0.5f, 0.5f, 0.0f);
    struct Point
    {
        double frequency, dB;
    };
    for (const Point& pt : {Point{100, -2.18}, Point{1000, -10.74}, Point{3000, -6.23}})
        EXPECT_NEAR(ToDb(MeasureGain(p, pt.frequency)), pt.dB, 0.05) << pt.frequency;
}

// Each model measured against its analogue design: exact at 300 Hz, where the
// transform is prewarped, and close below 3 kHz.
TEST_F(ToneStackTest, EveryModelFollowsItsAnalogueDesign)
{
    struct Setting
    {
        float bass, mid, treble, model;
    };
    // The rows with every knob at 0 or at 1 take the first model to the ends of its knob ranges;
    // the others use uneven knob positions, so that swapped knobs would show.
    const Setting settings[] = {
        {0.5f, 0.5f, 0.5f, 0}, {1, 1, 1, 0},          {0, 0, 0, 0},       {0.5f, 0.5f, 0.5f, 1},
        {0.8f, 0.2f, 0.6f, 1}, {0.5f, 0.5f, 0.5f, 2}, {1, 0.5f, 0.5f, 2}, {0.3f, 0.9f, 0.7f, 2},
    };
    for (const Setting& s : settings)
    {
        SCOPED_TRACE(::testing::Message()
                     << "model " << s.model << " knobs " << s.bass << " " << s.mid << " " << s.treble);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Knobs(p, s.bass, s.mid, s.treble, s.model);
        for (double f : {300.0, 40.0, 120.0, 1000.0, 2500.0})
        {
            SCOPED_TRACE(f);
            const double analogue = s.model == 2
                                        ? BaxandallAnalogueDb(s.bass, s.mid, s.treble, f)
                                        : PassiveAnalogueDb(static_cast<int>(s.model), s.bass, s.mid, s.treble, f);
            // The bilinear transform bends the frequency axis everywhere except at 0 Hz and at the
            // prewarped frequency, so 300 Hz is held to 0.02 dB and the other frequencies get 0.2
            // dB.
            EXPECT_NEAR(ToDb(MeasureGain(p, f)), analogue, f == 300.0 ? 0.02 : 0.2);
        }
    }
    // Reference figures of the active model at the middle setting.
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Knobs(p, 0.5f, 0.5f, 0.5f, 2.0f);
    EXPECT_NEAR(ToDb(MeasureGain(p, 300.0)), -1.16, 0.02);
    EXPECT_NEAR(ToDb(MeasureGain(p, 1000.0)), -0.65, 0.2);
    EXPECT_NEAR(ToDb(MeasureGain(p, 10000.0)), -0.01, 0.3);
}

// The model port is truncated toward zero after clamping to 0..2.
TEST_F(ToneStackTest, ModelPortTruncates)
{
    struct Case
    {
        float value, same;
    };
    const std::vector<float> in = Noise(9600, 0.3f, 99);
    // 1.9 and 0.99 tell truncation from rounding, which would give 2 and 1. 3.0 and -1.0 lie
    // outside the range and must land on its ends.
    for (const Case c :
         {Case{1.9f, 1.0f}, Case{0.99f, 0.0f}, Case{2.5f, 2.0f}, Case{3.0f, 2.0f}, Case{-1.0f, 0.0f}, Case{1.0f, 1.0f}})
    {
        SCOPED_TRACE(c.value);
        PluginInstance a(MainHost(), kPlugin.uri, WorkerlessOptions());
        PluginInstance b(MainHost(), kPlugin.uri, WorkerlessOptions());
        Knobs(a, 0.7f, 0.3f, 0.6f, c.value);
        Knobs(b, 0.7f, 0.3f, 0.6f, c.same);
        // Exact equality is meant: both instances are fresh and get the same noise, so choosing
        // the same model must give identical samples.
        EXPECT_EQ(Process(a, in), Process(b, in));
    }
    // The three models really differ.
    std::vector<std::vector<float>> outs;
    // Guards the equalities above, which would also hold if the model port were ignored
    // altogether.
    for (float m : {0.0f, 1.0f, 2.0f})
    {
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Knobs(p, 0.7f, 0.3f, 0.6f, m);
        outs.push_back(Process(p, in));
    }
    EXPECT_NE(outs[0], outs[1]);
    EXPECT_NE(outs[1], outs[2]);
}

// The gain applied per sample: the output over the same stack's output at 0 dB.
std::vector<double> AppliedGain(const std::vector<float>& out, const std::vector<float>& unity)
{
    // Both vectors must have the same length. Samples where the reference is within 0.01 of zero
    // stay NAN, since a quotient there is mostly rounding error. The offset has to go first: at a
    // true gain of 0.01 and a reference signal of 0.01, the raw quotient would be 0.000102 /
    // 0.010002 = 0.0102, an error twenty times the 1e-5 tolerance used below.
    std::vector<double> g(out.size(), NAN);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::fabs(unity[i]) > 0.01f)
            g[i] = (static_cast<double>(out[i]) - kOffset) / (static_cast<double>(unity[i]) - kOffset);
    return g;
}

TEST_F(ToneStackTest, GainStartsAtItsControlAndRampsAt96DbPerTenthOfASecond)
{
    const std::vector<float> in = Sine(1000.0, kRate, 9600, 0.8);
    PluginInstance unity(MainHost(), kPlugin.uri, WorkerlessOptions());
    const std::vector<float> reference = Process(unity, in);

    // Activated at -40 dB: no ramp.
    PluginInstance quiet(MainHost(), kPlugin.uri, WorkerlessOptions());
    // Set before the first block, so the very first sample must already have the final gain of
    // 0.01; a ramp from 0 dB would fail at once.
    quiet.SetControl("gain", -40.0f);
    const std::vector<double> fixedGain = AppliedGain(Process(quiet, in), reference);
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        if (!std::isnan(fixedGain[i]))
        {
            ASSERT_NEAR(fixedGain[i], 0.01, 1e-5) << i;
        }
    }

    // 0 dB, then -40 dB from the first sample: 32 segments of 65 samples, 1.28 dB each.
    PluginInstance ramp(MainHost(), kPlugin.uri, WorkerlessOptions());
    // The change arrives with block 1, so the ramp begins at sample 64 and block 0 still shows
    // unity gain. 40 dB / 1.28 dB = 31.25, hence 32 segments, the last one a shorter step, and 32
    // * 65 = 2080 samples in all.
    const std::vector<float> out = Process(ramp, in, 64, [&](std::uint64_t b) {
        if (b == 1)
            ramp.SetControl("gain", -40.0f);
    });
    const std::vector<double> g = AppliedGain(out, reference);
    const std::size_t start = 64;
    // Above any gain expected here, so the first comparison of the falling check passes.
    double last = 2.0;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        // Every ordered comparison with NAN is false, so an undefined sample would fail the checks
        // below.
        if (std::isnan(g[i]))
            continue;
        if (i < start)
        {
            ASSERT_NEAR(g[i], 1.0, 1e-5) << i;
        }
        ASSERT_LE(g[i], last + 1e-6) << i;
        last = g[i];
        if (i >= start + 2080)
        {
            ASSERT_NEAR(g[i], 0.01, 1e-5) << i;
        }
    }
    // Half way down (16 segments): -20.48 dB.
    for (std::size_t i = start + 16 * 65 - 8; i < start + 16 * 65 + 8; ++i)
    {
        if (!std::isnan(g[i]))
        {
            EXPECT_NEAR(ToDb(g[i]), -20.48, 0.3) << i;
        }
    }
    // Catches a ramp that ends early: 1880 samples in, about 28.9 segments have passed, which is
    // -37 dB or a gain near 0.014.
    EXPECT_GT(g[start + 2080 - 200], 0.0101);
}

TEST_F(ToneStackTest, ResponseVectorMatchesMeasuredGainsWithoutTheGain)
{
    struct Setting
    {
        float bass, mid, treble, model, gain;
    };
    const Setting settings[] = {
        {0.5f, 0.5f, 0.5f, 0, 6},
        {0.9f, 0.1f, 0.4f, 1, -12},
        {0.5f, 0.5f, 0.5f, 2, 0},
        {0.2f, 0.8f, 1.0f, 2, 10},
    };
    for (const Setting& s : settings)
    {
        SCOPED_TRACE(::testing::Message() << "model " << s.model);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Knobs(p, s.bass, s.mid, s.treble, s.model);
        // Mostly not 0 dB, so a curve that included the gain would miss the measurement below by
        // that many dB.
        p.SetControl("gain", s.gain);
        // Asking for the curve brings it in the first block, without waiting for the delayed
        // display update.
        p.PatchGet(uris::kFrequencyResponseVector);
        p.Run(64);
        const std::vector<Notification> sent = ResponseNotifications(p);
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<double>& v = sent[0].numbers;
        // Four header values, then 64 linear gains, one for each grid frequency. The third and
        // fourth header values depend on the model.
        ASSERT_EQ(v.size(), 68u);
        const std::vector<double> header =
            s.model == 2 ? std::vector<double>{30, 20000, 20, -20} : std::vector<double>{30, 20000, 5, -30};
        EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 4), header);

        // Measured with the gain at 0 dB: the curve leaves the gain out.
        p.SetControl("gain", 0.0f);
        for (int i : {0, 9, 21, 32, 45, 57, 63})
        {
            const double f = ResponseGridHz(i);
            SCOPED_TRACE(f);
            EXPECT_NEAR(ToDb(MeasureGain(p, static_cast<float>(f))), ToDb(v[4 + i]), 0.1);
        }
    }
}

TEST_F(ToneStackTest, DisplayFollowsAKnobChangeInThe75thBlockAndNotTheGain)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    RunBlocks(p, 100, [](int) {});
    // Activation counts as a change. Blocks are numbered from 0, so 74 is the 75th block, and 75 *
    // 64 = 4800 frames are 100 ms at 48 kHz.
    EXPECT_EQ(NotificationBlocks(ResponseNotifications(p)), std::vector<std::uint64_t>{74}) << "after activation";
    p.ClearNotifications();

    RunBlocks(p, 400, [&](int b) {
        if (b == 0)
            p.SetControl("treble", 0.8f);
        if (b >= 100 && b < 200)
            p.SetControl("gain", -10.0f + 0.1f * static_cast<float>(b - 100));  // the gain alone: nothing
        if (b == 250)
            p.SetControl("model", 2.0f);
    });
    const std::vector<Notification> sent = ResponseNotifications(p);
    // The treble change in block 100 shows in 174 and the model change in block 350 shows in 424.
    // A message for the gain sweep in between would appear as a third entry.
    ASSERT_EQ(NotificationBlocks(sent), (std::vector<std::uint64_t>{100 + 74, 100 + 250 + 74}));
    EXPECT_EQ(sent[0].numbers[2], 5.0);
    EXPECT_EQ(sent[1].numbers[2], 20.0) << "the active model's display range";
}

TEST_F(ToneStackTest, PatchGetIsAnsweredInTheSameBlockOnce)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    RunBlocks(p, 100, [](int) {});
    p.ClearNotifications();
    RunBlocks(p, 200, [&](int b) {
        // Sent for the last frame of the block, and still answered in that block, with the answer
        // stamped at frame 0.
        if (b == 5)
            p.PatchGet(uris::kFrequencyResponseVector, 63);
        if (b == 6)
        {
            // Requested in the block where a countdown expires: one message.
            p.PatchGet(uris::kWaveShape3);
        }
        if (b == 20)
            p.SetControl("bass", 0.1f);
        // The bass change in block 20 is due for display in this very block, so the request and
        // the countdown meet and must share one message.
        if (b == 20 + 74)
            p.PatchGet(uris::kFrequencyResponseVector);
    });
    const std::vector<Notification> sent = ResponseNotifications(p);
    EXPECT_EQ(NotificationBlocks(sent), (std::vector<std::uint64_t>{105, 194}));
    for (const Notification& n : sent)
    {
        EXPECT_EQ(n.frame, 0);
        // The 16 bytes are the event's time stamp and atom header, 8 bytes each, which bodySize
        // leaves out.
        EXPECT_EQ(n.bodySize + 16, 344u);
    }
    // Counts messages of every kind, so a reply to the request for the other property would show
    // up here.
    EXPECT_EQ(p.Notifications().size(), 2u);
}

TEST_F(ToneStackTest, ChangesInEmptyBlocks)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    RunBlocks(p, 100, [](int) {});
    p.ClearNotifications();

    // Only empty blocks follow: shown once 100 ms have passed.
    ExpectAChangeInEmptyBlocksIsShownAfter(p, "mid", 0.9f, std::chrono::milliseconds(90),
                                           std::chrono::milliseconds(120));
    p.ClearNotifications();

    // Audio follows: shown with the first block that has frames, not left stale.
    p.SetControl("mid", 0.2f);
    // The plug-in first sees the new value in a block without frames. The first of the three audio
    // blocks must then carry the curve, with no further wait of 75 blocks.
    p.Run(0);
    RunBlocks(p, 3, [](int) {});
    EXPECT_EQ(NotificationBlocks(ResponseNotifications(p)), std::vector<std::uint64_t>{p.BlocksRun() - 3});
}

// Switching models starts the model switched to from a cleared state while the
// old one fades out over 10 ms; moving a knob keeps the state (no reset click).
TEST_F(ToneStackTest, ModelSwitchClearsStateKnobMoveKeepsIt)
{
    struct Case
    {
        const char* name;
        float modelBefore, modelAfter;
        const char* knob;
        bool cleared;
    };
    const Case cases[] = {
        {"passive to active", 0, 2, nullptr, true},         {"active to passive", 2, 1, nullptr, true},
        {"passive I to II", 0, 1, nullptr, true},           {"knob on the active model", 2, 2, "bass", false},
        {"knob on a passive model", 1, 1, "treble", false},
    };
    // The noise fills block 0 only and the switch comes in block 1, so the model switched to never
    // receives any signal. Whatever sounds after the fade can only come from state that was kept.
    std::vector<float> in = Noise(64 * 12, 0.5f, 99);
    std::fill(in.begin() + 64, in.end(), 0.0f);  // a burst, then silence
    const std::size_t fadeEnd = 64 + 480;        // the switch in block 1, 10 ms at 48 kHz
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Knobs(p, 0.5f, 0.5f, 0.5f, c.modelBefore);
        const std::vector<float> out = Process(p, in, 64, [&](std::uint64_t b) {
            if (b == 1)
            {
                p.SetControl("model", c.modelAfter);
                if (c.knob)
                    p.SetControl(c.knob, 0.55f);
            }
        });
        bool silent = true;
        // Exact comparison works because a cleared filter fed with zeros gives nothing but the
        // offset, while one that kept its state is still ringing.
        for (std::size_t i = fadeEnd; i < fadeEnd + 64; ++i)
            silent &= out[i] == kOffset;
        EXPECT_EQ(silent, c.cleared);
        EXPECT_NE(out[64], kOffset) << "the old model's tail fades out, not cut off";
    }
}

// A host may connect the ports only after activating; the gain then starts at
// its control's value with the first run, as it does otherwise.
TEST_F(ToneStackTest, PortsConnectedAfterActivation)
{
    const std::vector<float> in = Noise(4800, 0.3f, 99);
    std::vector<std::vector<float>> outs;
    for (bool late : {false, true})
    {
        InstanceOptions o = WorkerlessOptions();
        o.connectAfterActivate = late;
        PluginInstance p(MainHost(), kPlugin.uri, o);
        // Away from the 0 dB default, so a gain that started elsewhere and ramped to its control
        // would make the two outputs differ.
        p.SetControl("gain", -20.0f);
        outs.push_back(Process(p, in));
    }
    EXPECT_EQ(outs[0], outs[1]);
}

TEST_F(ToneStackTest, NotifyBufferHoldsOneWholeMessageOrNothing)
{
    // A sequence header of 16 bytes plus the event of 344 gives 360. One byte less must yield no
    // message at all, not a shortened one.
    for (std::uint32_t capacity : {360u, 359u})
    {
        InstanceOptions o = WorkerlessOptions();
        o.notifyCapacity = capacity;
        PluginInstance p(MainHost(), kPlugin.uri, o);
        p.PatchGet(uris::kFrequencyResponseVector);
        p.Run(64);
        EXPECT_EQ(p.Notifications().size(), capacity >= 360u ? 1u : 0u) << capacity;
    }
}

std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    p.SetControl("gain", 4.0f);
    const std::vector<float> in = Noise(48000, 0.3f, 5);
    // One second in 480 blocks of 100 frames. The knobs and the gain move in every block and the
    // model changes every 60, so eight stretches pass through all three models.
    const std::vector<float> out = Process(p, in, 100, [&](std::uint64_t b) {
        p.SetControl("bass", static_cast<float>(b % 10) / 10.0f);
        p.SetControl("treble", static_cast<float>(b % 7) / 7.0f);
        p.SetControl("model", static_cast<float>((b / 60) % 3));
        p.SetControl("gain", -20.0f + static_cast<float>(b % 40));
        if (b % 43 == 0)
            p.PatchGet(uris::kFrequencyResponseVector);
        // Seven times in the run, an empty block comes just before a full one and is the first to
        // see that block's new control values.
        if (b % 70 == 35)
            p.Run(0);
    });
    if (notifications)
        *notifications = ResponseNotifications(p).size();
    return out;
}

TEST_F(ToneStackTest, HostModesGiveTheSameOutput)
{
    // The script asks for the curve in every 43rd block, 12 times from block 0 to 473. The lower
    // bound makes sure that the runs compared really sent messages.
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(Scripted, WorkerlessOptions()), 10u) << "notifications sent";
}

TEST_F(ToneStackTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(ToneStackTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::amp::test
