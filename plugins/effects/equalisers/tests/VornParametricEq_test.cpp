// The parametric equaliser, mono and stereo, loaded from the installed bundle
// through its Turtle and run in the test host: a band's gain measured at its
// centre against its design, the response curve against the sections'
// analytic product and when it is sent, the flat setting, the level, the
// right channel, low host rates, bad control values and the checks of real
// hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "dsp/Finite.h"
#include "dsp/HighPassFilter.h"
#include "dsp/LowPassFilter.h"
#include "dsp/ShelvingFilter.h"
#include "framework/Uris.h"
#include "plugins/effects/equalisers/VornParametricEq.ports.h"
#include "plugins/effects/tests/BadControlValues.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::PluginInstance;
using parametric_eq_ports::kMono;
using parametric_eq_ports::kPlugin;

constexpr double kRate = 48000;

// Every control, by default flat: low cut and high cut off, all gains 0 dB.
struct Settings
{
    float lowCut = 20.0f, highCut = 21.0f;
    float lowShelfGain = 0.0f, lowShelfHz = 120.0f;
    float band1Gain = 0.0f, band1Hz = 500.0f, band1Q = 1.0f;
    float band2Gain = 0.0f, band2KHz = 2.0f, band2Q = 1.0f;
    float highShelfGain = 0.0f, highShelfKHz = 5.0f;
    float level = 0.0f;
};

void Apply(PluginInstance& p, const Settings& s)
{
    p.SetControl("low_cut", s.lowCut);
    p.SetControl("high_cut", s.highCut);
    p.SetControl("low_shelf_gain", s.lowShelfGain);
    p.SetControl("low_shelf_freq", s.lowShelfHz);
    p.SetControl("band1_gain", s.band1Gain);
    p.SetControl("band1_freq", s.band1Hz);
    p.SetControl("band1_q", s.band1Q);
    p.SetControl("band2_gain", s.band2Gain);
    p.SetControl("band2_freq", s.band2KHz);
    p.SetControl("band2_q", s.band2Q);
    p.SetControl("high_shelf_gain", s.highShelfGain);
    p.SetControl("high_shelf_freq", s.highShelfKHz);
    p.SetControl("level", s.level);
}

// A peaking section's magnitude from its design.
double PeakMagnitude(double rate, double f0, double gainDb, double q, double f)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * M_PI * f0 / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / rate);
    const std::complex<double> num = (1.0 + alpha * a) - 2.0 * std::cos(w0) * z + (1.0 - alpha * a) * z * z;
    const std::complex<double> den = (1.0 + alpha / a) - 2.0 * std::cos(w0) * z + (1.0 - alpha / a) * z * z;
    return std::abs(num / den);
}

// The chain's magnitude for the settings: the four bilinear sections as the
// filter library designs them, the two bands from their design formula.
double ChainMagnitude(const Settings& s, double rate, double f)
{
    const auto r = static_cast<float>(rate);
    const auto hz = static_cast<float>(f);
    HighPassFilter lowCut;
    lowCut.SetSampleRate(r);
    lowCut.SetCutoffFrequency(s.lowCut);
    LowPassFilter highCut;
    highCut.SetSampleRate(r);
    highCut.SetCutoffFrequency(s.highCut * 1000.0f);
    ShelvingFilter lowShelf, highShelf;
    lowShelf.SetSampleRate(r);
    lowShelf.SetLowShelf(s.lowShelfGain, s.lowShelfHz);
    highShelf.SetSampleRate(r);
    highShelf.SetHighShelf(s.highShelfGain, s.highShelfKHz * 1000.0f);
    return (s.lowCut > 20.0f ? lowCut.GetFrequencyResponse(hz) : 1.0) *
           (s.highCut < 21.0f ? highCut.GetFrequencyResponse(hz) : 1.0) * lowShelf.GetFrequencyResponse(hz) *
           highShelf.GetFrequencyResponse(hz) * PeakMagnitude(rate, s.band1Hz, s.band1Gain, s.band1Q, f) *
           PeakMagnitude(rate, s.band2KHz * 1000.0, s.band2Gain, s.band2Q, f);
}

std::vector<host::Notification> Curves(const PluginInstance& p)
{
    return ResponseNotifications(p);
}

class ParametricEqTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(ParametricEqTest, TurtleDescribesBothPortTables)
{
    ExpectPortsMatchTable(kMono);
    ExpectPortsMatchTable(kPlugin);
}

// A port index equal to the port count is refused with a message: 17 on the
// mono URI, 19 on the stereo one.
TEST_F(ParametricEqTest, AnIndexBeyondTheTableIsRefused)
{
    for (const auto& [uri, index] : {std::pair{kMono.uri, 17u}, std::pair{kPlugin.uri, 19u}})
    {
        host::Host h({MainBundle()});
        PluginInstance p(h, uri);
        float buffer[64] = {};
        p.ConnectPortRaw(index, buffer);
        p.Activate();  // connect_port is a real-time callback: its message is written later, here at activation
        const auto errors = h.Log().Texts(host::LogLevel::Error);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), "Invalid port id"), 1) << uri;
    }
}

// A band's gain measured with a sine at its centre is its design gain; away
// from the centre the measured gain follows the design too.
TEST_F(ParametricEqTest, ABandsGainAtItsCentreIsItsDesignGain)
{
    struct Case
    {
        bool bandTwo;
        float gainDb, hz, q;
    };
    const Case cases[] = {{false, 12.0f, 1000.0f, 1.0f},
                          {false, -9.0f, 250.0f, 2.5f},
                          {true, 15.0f, 3000.0f, 0.5f},
                          {true, -15.0f, 7500.0f, 3.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << (c.bandTwo ? "band 2 " : "band 1 ") << c.gainDb << " dB at " << c.hz << " Hz, Q " << c.q);
        Settings s;
        if (c.bandTwo)
        {
            s.band2Gain = c.gainDb;
            s.band2KHz = c.hz / 1000.0f;
            s.band2Q = c.q;
        }
        else
        {
            s.band1Gain = c.gainDb;
            s.band1Hz = c.hz;
            s.band1Q = c.q;
        }
        for (const double f : {static_cast<double>(c.hz), 0.5 * c.hz, 1.6 * c.hz})
        {
            PluginInstance p(MainHost(), kMono.uri);
            Apply(p, s);
            EXPECT_NEAR(ToDb(MeasureGain(p, f)), ToDb(ChainMagnitude(s, kRate, f)), 0.02) << f << " Hz";
        }
        PluginInstance p(MainHost(), kMono.uri);
        Apply(p, s);
        EXPECT_NEAR(ToDb(MeasureGain(p, c.hz)), c.gainDb, 0.02);
    }
}

// Every section engaged. A change of band 1 sends exactly one curve, 4800
// frames (75 blocks of 64) later; it has the display header and 64
// magnitudes at 30 (22050/30)^(i/64) Hz, each the sections' analytic product.
TEST_F(ParametricEqTest, OneCurveFollows4800FramesAfterAChangeAndIsTheChainsResponse)
{
    PluginInstance p(MainHost(), kMono.uri);
    Settings s{80.0f, 9.0f, 4.0f, 150.0f, 6.0f, 700.0f, 1.2f, -8.0f, 2.5f, 2.0f, -3.0f, 5.0f, -6.0f};
    Apply(p, s);
    RunBlocks(p, 200, 64);
    p.ClearNotifications();
    s.band1Gain = 9.0f;
    p.SetControl("band1_gain", s.band1Gain);
    const std::uint64_t changed = p.BlocksRun();
    RunBlocks(p, 200, 64);
    const std::vector<host::Notification> sent = Curves(p);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].block, changed + 74);
    EXPECT_EQ(sent[0].frame, 0);
    const std::vector<double>& v = sent[0].numbers;
    ASSERT_EQ(v.size(), 68u);
    EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 4), (std::vector<double>{30, 20000, 20, -20}));
    for (int i = 0; i < 64; ++i)
    {
        const auto f = static_cast<float>(ResponseGridHz(i));
        EXPECT_NEAR(v[4 + i], ChainMagnitude(s, kRate, f), 1e-5 * ChainMagnitude(s, kRate, f)) << f << " Hz";
    }
}

// A band moving on every block sends nothing until it rests; a level change
// sends nothing; a patch:Get is answered in its own block.
TEST_F(ParametricEqTest, CurvesWaitForRestIgnoreTheLevelAndAnswerRequestsAtOnce)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    Apply(p, Settings{});
    RunBlocks(p, 100, 64);
    p.ClearNotifications();
    for (int b = 0; b < 300; ++b)
    {
        p.SetControl("band2_freq", 1.0f + 0.01f * static_cast<float>(b));
        p.Run(64);
    }
    EXPECT_EQ(Curves(p).size(), 0u) << "while a band moves";
    RunBlocks(p, 80, 64);
    EXPECT_EQ(Curves(p).size(), 1u) << "once it rests";
    p.ClearNotifications();
    p.SetControl("level", -12.0f);
    RunBlocks(p, 200, 64);
    EXPECT_EQ(Curves(p).size(), 0u) << "after a level change";
    p.PatchGet(uris::kFrequencyResponseVector);
    const std::uint64_t asked = p.BlocksRun();
    p.Run(64);
    const std::vector<host::Notification> sent = Curves(p);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].block, asked);
}

// Flat: the output is the input (but for the filters' anti-denormal
// offsets) and every magnitude of the curve is 1.
TEST_F(ParametricEqTest, FlatSettingsPassTheInputAndDrawAFlatCurve)
{
    PluginInstance p(MainHost(), kMono.uri);
    Apply(p, Settings{});
    const std::vector<float> in = Noise(48000, 0.5f);
    const std::vector<float> out = Process(p, in, 64);
    for (std::size_t n = 0; n < in.size(); ++n)
        ASSERT_NEAR(out[n], in[n], 1e-6) << "sample " << n;
    p.PatchGet(uris::kFrequencyResponseVector);
    p.Run(64);
    const std::vector<host::Notification> sent = Curves(p);
    ASSERT_FALSE(sent.empty());
    for (std::size_t i = 4; i < sent.back().numbers.size(); ++i)
        EXPECT_NEAR(sent.back().numbers[i], 1.0, 1e-6);
}

// The level at the bottom of its range is -40 dB, not silence, reached
// through the dezipper within 2112 samples.
TEST_F(ParametricEqTest, TheLowestLevelAttenuatesBy40Decibels)
{
    PluginInstance p(MainHost(), kMono.uri);
    Apply(p, Settings{});
    const std::vector<float> ones(8192, 0.5f);
    const std::vector<float> out = Process(p, ones, 64, [&](std::uint64_t b) {
        if (b == 16)
            p.SetControl("level", -40.0f);
    });
    EXPECT_NEAR(out[1023], 0.5f, 1e-6);
    EXPECT_GT(out[1024 + 1000], 0.005f);
    for (std::size_t n = 1024 + 2112; n < out.size(); ++n)
        ASSERT_NEAR(out[n], 0.005f, 1e-7) << "sample " << n;
}

// Nothing of the sound before a deactivation is heard after the next
// activation: the output is a fresh instance's.
TEST_F(ParametricEqTest, ActivationClearsTheFilters)
{
    const Settings s{60.0f, 12.0f, 5.0f, 200.0f, -7.0f, 900.0f, 2.0f, 8.0f, 4.0f, 1.5f, 3.0f, 8.0f, 4.0f};
    const std::vector<float> in = Noise(9600, 0.5f);
    PluginInstance fresh(MainHost(), kMono.uri);
    Apply(fresh, s);
    const std::vector<float> want = Process(fresh, in, 64);
    PluginInstance p(MainHost(), kMono.uri);
    Apply(p, s);
    Process(p, Noise(4800, 0.9f, 3), 64);
    p.Deactivate();
    p.Activate();
    EXPECT_EQ(Process(p, in, 64), want);
}

// Stereo: the same input on both channels gives bit-identical outputs.
TEST_F(ParametricEqTest, StereoChannelsAreIdenticalForIdenticalInput)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    Apply(p, Settings{60.0f, 12.0f, 5.0f, 200.0f, -7.0f, 900.0f, 2.0f, 8.0f, 4.0f, 1.5f, 3.0f, 8.0f, 4.0f});
    const std::vector<float> in = Noise(24064, 0.5f);  // whole blocks of 128
    for (std::size_t done = 0; done < in.size(); done += 128)
    {
        std::copy_n(in.begin() + done, 128, p.AudioIn(0));
        std::copy_n(in.begin() + done, 128, p.AudioIn(1));
        p.Run(128);
        ASSERT_TRUE(std::equal(p.AudioOut(0), p.AudioOut(0) + 128, p.AudioOut(1))) << "block at " << done;
    }
}

// Stereo with one right port left unconnected: the left channel as in mono,
// and a connected right output silent.
TEST_F(ParametricEqTest, WithARightPortMissingOnlyTheLeftIsProcessed)
{
    const Settings s{60.0f, 12.0f, 5.0f, 200.0f, -7.0f, 900.0f, 2.0f, 8.0f, 4.0f, 1.5f, 3.0f, 8.0f, 4.0f};
    const std::vector<float> in = Noise(9600, 0.5f);
    PluginInstance mono(MainHost(), kMono.uri);
    Apply(mono, s);
    const std::vector<float> want = Process(mono, in, 64);
    for (const std::uint32_t missing : {17u, 18u})
    {
        SCOPED_TRACE(::testing::Message() << "port " << missing << " unconnected");
        PluginInstance p(MainHost(), kPlugin.uri);
        p.DisconnectAudio(missing);
        Apply(p, s);
        std::vector<float> left;
        for (std::size_t done = 0; done < in.size(); done += 64)
        {
            std::copy_n(in.begin() + done, 64, p.AudioIn(0));
            if (p.AudioIn(1))
                std::copy_n(in.begin() + done, 64, p.AudioIn(1));
            p.Run(64);
            left.insert(left.end(), p.AudioOut(0), p.AudioOut(0) + 64);
            if (const float* right = p.AudioOut(1))
            {
                ASSERT_TRUE(std::all_of(right, right + 64, [](float x) { return x == 0.0f; }));
            }
        }
        EXPECT_EQ(left, want);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// At low host rates the high cut, the high shelf and band 2 at the top of
// their ranges lie at or beyond Nyquist: they are kept below it, and the
// output stays finite and bounded.
TEST_F(ParametricEqTest, LowRatesKeepEveryFilterBelowNyquist)
{
    for (const double rate : {8000.0, 32000.0})
    {
        SCOPED_TRACE(::testing::Message() << rate << " Hz");
        InstanceOptions o;
        o.sampleRate = rate;
        PluginInstance p(MainHost(), kPlugin.uri, o);
        Apply(p, Settings{350.0f, 20.9f, 15.0f, 450.0f, 15.0f, 2500.0f, 3.0f, 15.0f, 7.5f, 3.0f, 15.0f, 16.0f, 0.0f});
        const std::vector<float> out = Process(p, Noise(static_cast<std::size_t>(rate) * 2, 0.5f), 64);
        EXPECT_TRUE(AllFinite(out.data(), static_cast<std::uint32_t>(out.size())));
        EXPECT_LT(*std::max_element(out.begin(), out.end()), 100.0f);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

TEST_F(ParametricEqTest, BadControlValuesActAsTheValueTheyStandFor)
{
    const BadValueSubject subjects[] = {
        {kMono, std::span(parametric_eq_ports::kPorts).first(parametric_eq_ports::kMonoPortCount)},
        {kPlugin, parametric_eq_ports::kPorts},
    };
    EXPECT_EQ(ExpectBadControlValuesActAsTheValueTheyStandFor(subjects), 26);
}

// One input, bands and level moving, a request now and then: the script the
// three checks replay.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    Apply(p, Settings{60.0f, 12.0f, 5.0f, 200.0f, -7.0f, 900.0f, 2.0f, 8.0f, 4.0f, 1.5f, 3.0f, 8.0f, 4.0f});
    const std::vector<float> right = Noise(48000, 0.3f, 99);
    const std::vector<float> out = Process(p, Noise(48000, 0.3f), 64, [&](std::uint64_t b) {
        if (float* in = p.AudioIn(1))
            std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(64 * b), 64, in);
        if (b % 100 < 40)
            p.SetControl("band1_freq", 200.0f + 10.0f * static_cast<float>(b % 100));
        p.SetControl("level", (b / 150) % 2 ? -10.0f : 2.0f);
        if (b % 200 == 7)
            p.PatchGet(uris::kFrequencyResponseVector);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}
TEST_F(ParametricEqTest, HostModesGiveTheSameOutput)
{
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(Scripted, {}), 0u);
}
TEST_F(ParametricEqTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, {});
}
TEST_F(ParametricEqTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, {}, kPlugin.uri);
}
TEST_F(ParametricEqTest, OutputIsFiniteFromNaNFilledBuffers)
{
    ExpectFiniteOutput(Scripted, {});
}

}  // namespace
}  // namespace vorn::effects::test
