// The power stage loaded from the installed bundle through its Turtle and run
// in the test host: the linear path against the oversampling filters' design
// at every common rate, aliasing of a hard-driven tone against the same
// shaper without oversampling, the state and curve reports, sag, master level
// and activation, host modes (in place, unconnected atom ports, odd block
// lengths), both builds and the real-time check.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/ChebyshevDownsamplingFilter.h"
#include "dsp/DcBlocker.h"
#include "framework/Uris.h"
#include "plugins/amp/GainStage.h"
#include "plugins/amp/PowerStage2.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::amp::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::Notification;
using host::PluginInstance;
using power_stage_2_ports::kPlugin;
using power_stage_2_ports::kUiState;

constexpr double kRate = 48000;

// Gain section 1 nearly linear (arctangent, gain 0: slope 1.0033 at 0), filters off,
// sections 2 and 3 off, no sag, master 0 dB: the port defaults but the gain.
void LinearSettings(PluginInstance& p)
{
    p.SetControl("gain_1", 0.0f);
}

// The design the plug-in makes for host rate fs: both cascades alike.
ChebyshevDownsamplingFilter Cascade(double fs)
{
    ChebyshevDownsamplingFilter c;
    const double corner = fs < 48000.0 ? 0.375 * fs : 18000.0;
    c.Design(4.0 * fs, 0.5, corner, -80.0, fs - corner);
    return c;
}

// Small-signal gain of the linear path at f: the two cascades, the linear
// interpolation to four sub-samples (a 7-tap triangle at 4 fs) and the
// shaper's slope at 0.
// The oversampling path's gain (cascades, interpolation, shaper slope) ...
double OversamplingGain(double fs, double f)
{
    const ChebyshevDownsamplingFilter c = Cascade(fs);
    const double h = std::abs(c.response(f / (4.0 * fs)));
    const double w = 2.0 * std::numbers::pi * f / (4.0 * fs);
    const double interpolation = f == 0.0 ? 1.0 : std::pow(std::sin(2.0 * w) / (4.0 * std::sin(w / 2.0)), 2.0);
    GainStage shaper;
    shaper.SetGain(0.0f);
    return h * h * interpolation * shaper.LinearGain() * shaper.Scale();
}

// ... and with the DC blocker that ends the stage.
double PredictedGain(double fs, double f)
{
    DcBlocker dcBlocker;
    dcBlocker.SetSampleRate(fs);
    return OversamplingGain(fs, f) * dcBlocker.GetFrequencyResponse(f, fs);
}

// Least-squares fit of A sin + B cos + C to out[from...]; returns the residual's
// power relative to the fitted sine's (everything but the tone and DC).
struct SineFit
{
    double amplitude, dc, residualDb;
};

SineFit FitSine(const std::vector<float>& out, double f, double fs, std::size_t from)
{
    // Whole cycles over the window make the three basis functions orthogonal.
    const std::size_t n = out.size() - from;
    const double w = 2.0 * std::numbers::pi * f / fs;
    double a = 0, b = 0, c = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(from + i);
        a += out[from + i] * std::sin(w * t);
        b += out[from + i] * std::cos(w * t);
        c += out[from + i];
    }
    a *= 2.0 / n;
    b *= 2.0 / n;
    c /= n;
    double residual = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(from + i);
        const double e = out[from + i] - (a * std::sin(w * t) + b * std::cos(w * t) + c);
        residual += e * e;
    }
    const double amplitude = std::hypot(a, b);
    return {amplitude, c, 10.0 * std::log10((residual / n) / (amplitude * amplitude / 2.0))};
}

class PowerStage2Test : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(PowerStage2Test, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    ASSERT_EQ(p.Ports().size(), 28u);
    struct Range
    {
        std::uint32_t index;
        float minimum, maximum;
    };
    // Index and range of every control, by role.
    const Range controls[] = {{0, -20, 20},      {1, 30, 300}, {2, 1000, 19000}, {3, 0, 2},        {4, 0, 1},
                              {5, -2, 2},        {6, -20, 20}, {7, 30, 300},     {8, 1000, 19000}, {9, 0, 2},
                              {10, 0, 1},        {11, -2, 2},  {12, 0, 1},       {13, -20, 20},    {14, 30, 300},
                              {15, 1000, 19000}, {16, 0, 2},   {17, 0, 1},       {18, -2, 2},      {19, 0, 1},
                              {20, 0, 1},        {21, 0, 1},   {22, -60, 30},    {27, 5, 25}};
    for (const Range& r : controls)
    {
        const host::PortInfo& port = p.Ports()[r.index];
        EXPECT_EQ(port.type, host::PortType::Control) << r.index;
        EXPECT_TRUE(port.input) << r.index;
        EXPECT_EQ(port.minimum, r.minimum) << port.symbol;
        EXPECT_EQ(port.maximum, r.maximum) << port.symbol;
        EXPECT_NE(port.defaultValue, 2.0f) << port.symbol;  // no shape defaults to the third curve
    }
    EXPECT_EQ(p.Ports()[23].type, host::PortType::Audio);
    EXPECT_TRUE(p.Ports()[23].input);
    EXPECT_EQ(p.Ports()[24].type, host::PortType::Audio);
    EXPECT_FALSE(p.Ports()[24].input);
    EXPECT_EQ(p.Ports()[25].type, host::PortType::Atom);
    EXPECT_EQ(p.Ports()[26].type, host::PortType::Atom);
    EXPECT_GE(p.Ports()[26].minimumSize, 1688u);  // a block's worst case
    const std::vector<std::string> readable = MainHost().Properties(kPlugin.uri, false);
    for (const char* property : {kUiState, uris::kWaveShape1, uris::kWaveShape2, uris::kWaveShape3})
        EXPECT_NE(std::find(readable.begin(), readable.end(), property), readable.end()) << property;
}

// The linear path at each common rate: gain and polarity as the oversampling
// filters' design gives them, and nothing else in the output.
TEST_F(PowerStage2Test, LinearPathFollowsTheOversamplingDesignAtEveryRate)
{
    // Rate and the sections of the order the design picks (10, 10, 10, 6, 5, 4).
    const std::pair<double, int> rates[] = {{22050.0, 5}, {44100.0, 5}, {48000.0, 5},
                                            {88200.0, 3}, {96000.0, 3}, {192000.0, 2}};
    for (const auto& [fs, sections] : rates)
    {
        SCOPED_TRACE(fs);
        EXPECT_EQ(Cascade(fs).getNumStages(), sections);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions(fs));
        LinearSettings(p);
        const auto settle = static_cast<std::size_t>(0.3 * fs);
        const auto window = static_cast<std::size_t>(fs);  // 1 s: 1000 whole cycles
        const std::vector<float> out = Process(p, Sine(1000.0, fs, settle + window, 0.01), 256);
        const SineFit fit = FitSine(out, 1000.0, fs, settle);
        const double measuredDb = ToDb(fit.amplitude / 0.01);
        EXPECT_NEAR(measuredDb, ToDb(PredictedGain(fs, 1000.0)), 0.01);
        EXPECT_LT(fit.residualDb, -100.0);
        std::printf("  %6.0f Hz: 1 kHz gain %.3f dB (design %.3f dB), everything else %.1f dB\n", fs, measuredDb,
                    ToDb(PredictedGain(fs, 1000.0)), fit.residualDb);
        if (fs == 48000.0)
        {
            EXPECT_NEAR(measuredDb, -0.73, 0.05);
        }
        if (fs == 44100.0)
        {
            EXPECT_NEAR(measuredDb, -0.69, 0.05);
        }
        // Near the band edge the ripple of the designed orders shows.
        const double edge = std::round(0.35 * fs);
        const std::vector<float> high = Process(p, Sine(edge, fs, settle + window, 0.01), 256);
        EXPECT_NEAR(ToDb(FitSine(high, edge, fs, settle).amplitude / 0.01), ToDb(PredictedGain(fs, edge)), 0.02);

        // Polarity: a small positive step comes out negative at first, at the
        // cascades' gain at DC; then the DC blocker that ends the stage takes the
        // level (and the sections' offsets) away.
        const std::vector<float> dc = Process(p, std::vector<float>(static_cast<std::size_t>(0.6 * fs), 0.01f));
        const auto at5ms = static_cast<std::size_t>(0.005 * fs);
        DcBlocker blocker;
        blocker.SetSampleRate(fs);
        double blockerStep = 0.0;  // the blocker's own step response 5 ms in
        for (std::size_t i = 0; i <= at5ms; ++i)
            blockerStep = blocker.Tick(1.0);
        EXPECT_NEAR(dc[at5ms], -0.01 * OversamplingGain(fs, 0.0) * blockerStep, 5e-4);
        EXPECT_LT(std::fabs(dc.back()), 1e-8);
    }
}

TEST_F(PowerStage2Test, OversamplingKeepsTheBandEdgeAndRejectsAbove)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    LinearSettings(p);
    for (double f : {100.0, 10000.0, 17000.0, 20000.0})
    {
        const auto settle = static_cast<std::size_t>(0.2 * kRate);
        const std::vector<float> out = Process(p, Sine(f, kRate, settle + 48000, 0.01), 256);
        const double measured = FitSine(out, f, kRate, settle).amplitude / 0.01;
        EXPECT_NEAR(ToDb(measured), ToDb(PredictedGain(kRate, f)), 0.02) << f;
    }
}

TEST_F(PowerStage2Test, AliasingOfAHardDrivenToneIsFarBelowTheUnoversampledShaper)
{
    struct Result
    {
        double oversampled, direct;
    };
    auto measure = [](double f) {
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl("gain_1", 1.0f);  // g = 316
        const auto settle = static_cast<std::size_t>(0.3 * kRate);
        const std::size_t window = 48000;  // 1 s: every harmonic and alias on a whole bin
        const std::vector<float> in = Sine(f, kRate, settle + window, 0.5);
        const std::vector<float> out = Process(p, in, 256);

        GainStage shaper;
        shaper.SetGain(1.0f);
        std::vector<float> direct(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            direct[i] = 2e-6f - static_cast<float>(shaper.GainFn(in[i]));

        // Power not at DC, the tone or its in-band harmonics, relative to the tone.
        auto inharmonicDb = [&](const std::vector<float>& y) {
            double total = 0, mean = 0;
            for (std::size_t i = settle; i < y.size(); ++i)
                mean += y[i];
            mean /= window;
            for (std::size_t i = settle; i < y.size(); ++i)
                total += (y[i] - mean) * (y[i] - mean);
            total /= window;
            double harmonics = 0, fundamental = 0;
            for (int k = 1; k * f < kRate / 2; ++k)
            {
                std::vector<float> part(y.begin(), y.end());
                const SineFit h = FitSine(part, k * f, kRate, settle);
                harmonics += h.amplitude * h.amplitude / 2.0;
                if (k == 1)
                    fundamental = h.amplitude * h.amplitude / 2.0;
            }
            return 10.0 * std::log10((total - harmonics) / fundamental);
        };
        return Result{inharmonicDb(out), inharmonicDb(direct)};
    };
    const Result r5 = measure(5000.0);
    const Result r29 = measure(2900.0);
    std::printf("  aliased power re the tone, 0.5 at gain 1: 5 kHz %.1f dB (1x shaper %.1f dB), "
                "2.9 kHz %.1f dB (1x shaper %.1f dB)\n",
                r5.oversampled, r5.direct, r29.oversampled, r29.direct);
    EXPECT_LT(r5.oversampled, r5.direct - 10.0);
    EXPECT_LT(r29.oversampled, r29.direct - 10.0);
}

TEST_F(PowerStage2Test, StateReportsComeAtActivationThenAboutTenTimesASecond)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    LinearSettings(p);
    p.Run(0);  // an empty block reports nothing
    EXPECT_TRUE(p.Notifications().empty());
    Process(p, Sine(200.0, kRate, 64 * 200, 0.2), 64);
    const std::vector<Notification> reports = NotificationsOf(p, kUiState);
    ASSERT_EQ(reports.size(), 3u);
    // Block 0 is the empty one; audio blocks 1, 77, 153: each after more than
    // int(0.1 fs) + 40 = 4840 further frames.
    EXPECT_EQ(reports[0].block, 1u);
    EXPECT_EQ(reports[1].block, 77u);
    EXPECT_EQ(reports[2].block, 153u);
    for (const Notification& n : reports)
    {
        EXPECT_EQ(n.frame, 0);
        ASSERT_EQ(n.numbers.size(), 14u);
        EXPECT_EQ(n.bodySize + 16u, 128u);
    }
}

TEST_F(PowerStage2Test, StateReportCarriesRangesCurveValuesAndSagFactors)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("gain_1", 0.3f);
    p.SetControl("bias_1", 0.4f);
    p.SetControl("shape_1", 1.0f);
    Process(p, Sine(200.0, kRate, 48000, 0.4), 64);  // ramps done
    p.ClearNotifications();
    Process(p, Sine(200.0, kRate, 64 * 80, 0.4), 64);
    const std::vector<Notification> reports = NotificationsOf(p, kUiState);
    ASSERT_EQ(reports.size(), 1u);
    const std::vector<double>& v = reports[0].numbers;
    GainStage tube;
    tube.SetGain(0.3f);
    tube.SetBias(0.4f);
    tube.SetShape(GainStage::kTube);
    // About the input's peak after the up-sampling cascade (-0.5 dB), in both directions.
    EXPECT_NEAR(v[0], -0.4 * 0.944, 0.01);
    EXPECT_NEAR(v[1], 0.4 * 0.944, 0.01);
    EXPECT_EQ(v[2], static_cast<float>(tube.GainFn(static_cast<float>(v[0]))));
    EXPECT_EQ(v[3], static_cast<float>(tube.GainFn(static_cast<float>(v[1]))));
    for (int i = 4; i < 12; ++i)
        EXPECT_EQ(v[i], 0.0) << i;  // disabled sections
    EXPECT_EQ(v[12], 1.0);          // no sag
    EXPECT_EQ(v[13], 1.0);
}

TEST_F(PowerStage2Test, PatchGetIsAnsweredInTheSameBlock)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("gain_2", 0.0f);  // section 2 stays disabled
    Process(p, Sine(200.0, kRate, 6400, 0.4), 64);
    p.ClearNotifications();
    p.PatchGet(uris::kWaveShape2);
    p.PatchGet(kUiState);
    p.Run(64);
    const std::vector<Notification> shapes = NotificationsOf(p, uris::kWaveShape2);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].block, p.BlocksRun() - 1);
    EXPECT_EQ(shapes[0].frame, 0);
    ASSERT_EQ(shapes[0].numbers.size(), 100u);
    EXPECT_EQ(shapes[0].bodySize + 16u, 472u);
    EXPECT_EQ(shapes[0].numbers.front(), -1.0);
    EXPECT_EQ(shapes[0].numbers.back(), 1.0);
    EXPECT_NEAR(shapes[0].numbers[50], 0.5012448 * (1.0 / 99.0) / 0.5, 1e-4);  // nearly straight at gain 0
    // A requested report clears the ranges (the timed schedule runs on).
    const std::vector<Notification> states = NotificationsOf(p, kUiState);
    ASSERT_EQ(states.size(), 1u);
    for (int request = 0; request < 2; ++request)
    {
        p.ClearNotifications();
        p.PatchGet(kUiState);
        p.Run(0);
        const std::vector<Notification> again = NotificationsOf(p, kUiState);
        ASSERT_EQ(again.size(), 1u);
        // The first covers the audio of the block before; the second nothing since.
        EXPECT_EQ(again[0].numbers[1] > 0.1, request == 0);
        EXPECT_EQ(again[0].numbers[0] < -0.1, request == 0);
    }
}

TEST_F(PowerStage2Test, DeclaredNotifyBufferHoldsTheWorstBlock)
{
    // notifyCapacity 0: the host gives exactly the Turtle's rsz:minimumSize.
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.Run(0);
    // A requested report, every curve (some asked for twice) and, with audio
    // after activation, the timed report: all in one block.
    for (const char* property :
         {kUiState, uris::kWaveShape1, uris::kWaveShape2, uris::kWaveShape3, kUiState, uris::kWaveShape3})
        p.PatchGet(property);
    p.Run(64);
    EXPECT_EQ(NotificationsOf(p, kUiState).size(), 2u);
    EXPECT_EQ(NotificationsOf(p, uris::kWaveShape1).size(), 1u);
    EXPECT_EQ(NotificationsOf(p, uris::kWaveShape2).size(), 1u);
    EXPECT_EQ(NotificationsOf(p, uris::kWaveShape3).size(), 1u);

    // A buffer too small for a curve drops it whole; audio goes on unchanged.
    InstanceOptions small = WorkerlessOptions();
    small.notifyCapacity = 400;
    PluginInstance q(MainHost(), kPlugin.uri, small);
    q.PatchGet(uris::kWaveShape1);
    const std::vector<float> in = Sine(300.0, kRate, 4096, 0.3);
    const std::vector<float> out = Process(q, in, 64);
    EXPECT_TRUE(NotificationsOf(q, uris::kWaveShape1).empty());
    EXPECT_EQ(NotificationsOf(q, kUiState).size(), 1u);
    PluginInstance r(MainHost(), kPlugin.uri, WorkerlessOptions());
    EXPECT_EQ(Process(r, in, 64), out);
}

TEST_F(PowerStage2Test, SagRaisesTheLevelEnteringTheSections)
{
    auto run = [](float b, std::vector<double>* last) {
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        LinearSettings(p);
        p.SetControl("sag_b", b);
        Process(p, Sine(1000.0, kRate, 48000, 0.3), 64);
        const std::vector<Notification> reports = NotificationsOf(p, kUiState);
        for (const Notification& n : reports)
        {
            EXPECT_EQ(n.numbers[12], 1.0);  // K: sag amount a is 0
            if (b == 0.0f)
            {
                EXPECT_EQ(n.numbers[13], 1.0);
            }
        }
        *last = reports.back().numbers;
    };
    std::vector<double> plain, sagging;
    run(0.0f, &plain);
    run(1.0f, &sagging);
    const double h = sagging[13];
    EXPECT_LT(h, 0.99);
    EXPECT_NEAR(sagging[1] / plain[1], 1.0 / h, 0.02 / h);
}

TEST_F(PowerStage2Test, MasterLevelAndFadeInAfterReactivation)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    LinearSettings(p);
    const double full = MeasureGain(p, 1000.0, 0.01);
    p.SetControl("master", -60.0f);
    EXPECT_NEAR(MeasureGain(p, 1000.0, 0.01) / full, 0.001, 1e-6);
    p.SetControl("master", 0.0f);
    MeasureGain(p, 1000.0, 0.01);

    p.Deactivate();
    p.Activate();
    const std::vector<float> out = Process(p, Sine(1000.0, kRate, 48000, 0.01), 64);
    // The oversampling filters keep their state over a reactivation (their last
    // few samples ring out first); the master level starts from silence.
    double early = 0;
    for (std::size_t i = 240; i < 480; ++i)
        early = std::fmax(early, std::fabs(out[i]));
    EXPECT_LT(early, 0.01 * full * 1e-3);                                                 // 5 to 10 ms after activation
    EXPECT_NEAR(FitSine(out, 1000.0, kRate, 24000).amplitude / 0.01, full, full * 1e-4);  // back at the level
}

// The same input, control moves and requests through an instance in each host mode.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    p.SetControl("enable_2", 1.0f);
    p.SetControl("gain_2", 0.8f);
    p.SetControl("shape_2", 2.0f);
    p.SetControl("sag_a", 0.5f);
    p.SetControl("sag_b", 0.7f);
    std::vector<float> in = Sine(330.0, o.sampleRate, 24000, 0.6);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] += 0.2f * static_cast<float>(std::sin(0.0131 * static_cast<double>(i * i % 10007)));
    const std::vector<float> out = Process(p, in, 97, [&](std::uint64_t b) {
        p.SetControl("bias_1", -1.0f + 0.01f * static_cast<float>(b % 200));
        p.SetControl("shape_1", static_cast<float>(b % 3));
        p.SetControl("lo_cut_1", 30.0f + static_cast<float>(b % 50));
        p.SetControl("hi_cut_3", 19000.0f - 100.0f * static_cast<float>(b % 90));
        p.SetControl("enable_3", (b / 40) % 2 ? 1.0f : 0.0f);
        p.SetControl("sag_frequency", 5.0f + static_cast<float>(b % 20));
        if (b % 17 == 0)
            p.PatchGet(uris::kWaveShape1);
        if (b % 23 == 0)
            p.PatchGet(kUiState);
        if (b % 31 == 5)
            p.Run(0);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(PowerStage2Test, HostModesGiveTheSameOutput)
{
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(Scripted, WorkerlessOptions()), 10u) << "notifications sent";
}

TEST_F(PowerStage2Test, BlockLengthsDoNotChangeTheOutput)
{
    // With fixed controls the output depends on the samples alone, not on how
    // the host cuts them into blocks, empty ones included.
    const std::vector<float> in = Sine(440.0, kRate, 20000, 0.7);
    PluginInstance a(MainHost(), kPlugin.uri, WorkerlessOptions());
    a.SetControl("gain_1", 0.9f);
    const std::vector<float> reference = Process(a, in, 256);
    for (bool inPlace : {false, true})
    {
        InstanceOptions o = WorkerlessOptions();
        o.inPlace = inPlace;
        PluginInstance b(MainHost(), kPlugin.uri, o);
        b.SetControl("gain_1", 0.9f);
        std::vector<float> out(in.size());
        std::size_t done = 0;
        for (std::uint32_t k = 0; done < in.size(); ++k)
        {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>((k * 37) % 300, in.size() - done));
            std::copy(in.begin() + done, in.begin() + done + n, b.AudioIn(0));
            b.Run(n);
            std::copy(b.AudioOut(0), b.AudioOut(0) + n, out.begin() + done);
            done += n;
        }
        EXPECT_EQ(out, reference) << (inPlace ? "in place" : "separate buffers");
    }
}

TEST_F(PowerStage2Test, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(PowerStage2Test, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::amp::test
