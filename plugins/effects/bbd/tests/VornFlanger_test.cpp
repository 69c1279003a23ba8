// The flangers, mono and stereo, loaded from the installed bundle through their
// Turtle and run in the test host: the delays at the ends of manual and the
// sweep at full depth measured by cross-correlation, the LFO port's period and
// start, the wet signal held within +-1 at full resonance, mix 0 passing the
// input, the mono URI's missing right port, an unconnected right output, bad
// control values at every rate, and the checks of real hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/ChebyshevDownsamplingFilter.h"
#include "dsp/FilterPrototypes.h"
#include "dsp/HighPassFilter.h"
#include "dsp/ShelvingLowCutFilter2.h"
#include "plugins/effects/bbd/VornFlanger.ports.h"
#include "plugins/effects/bbd/tests/BbdHostChecks.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using flanger_ports::kMono;
using flanger_ports::kPlugin;
using host::InstanceOptions;
using host::PluginInstance;

constexpr std::uint32_t kRightOut = 8;

void Set(PluginInstance& p, float manual, float depth, float rate, float resonance, float mix)
{
    p.SetControl("manual", manual);
    p.SetControl("depth", depth);
    p.SetControl("rate", rate);
    p.SetControl("resonance", resonance);
    p.SetControl("mix", mix);
}

// The wet path's filters without the delay (at resonance 0): emphasis, the
// feedback high-pass, the reconstruction low-pass and the de-emphasis.
std::vector<float> WetPathFilters(const std::vector<float>& x, double rate)
{
    const auto fs = static_cast<float>(rate);
    ShelvingLowCutFilter2 emphasis, deEmphasis;
    HighPassFilter highPass;
    for (AudioFilter2* f : {static_cast<AudioFilter2*>(&emphasis), static_cast<AudioFilter2*>(&deEmphasis),
                            static_cast<AudioFilter2*>(&highPass)})
        f->SetSampleRate(fs);
    emphasis.Design(0.0f, 15.0f, 1000.0f);
    deEmphasis.Design(0.0f, -15.0f, 1000.0f);
    highPass.SetCutoffFrequency(70.0f);
    ChebyshevDownsamplingFilter reconstruction;
    reconstruction.Design(rate, 0.5, 20000, -25, 22050);
    std::vector<float> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
        y[n] = static_cast<float>(
            deEmphasis.Tick(reconstruction.filter(highPass.Tick(emphasis.Tick(static_cast<double>(x[n]))))));
    return y;
}

// The wet signal's lag behind the input in 20 ms windows, in seconds: at mix 1
// left - right is twice the de-emphasised wet signal.
std::vector<double> WetLags(const std::vector<float>& in, const StereoOut& out, int minLag, int maxLag)
{
    std::vector<float> wet(in.size());
    for (std::size_t n = 0; n < in.size(); ++n)
        wet[n] = 0.5f * (out.left[n] - out.right[n]);
    std::vector<double> lags = WindowedLags(wet, WetPathFilters(in, kRate), 960, 2400, minLag, maxLag);
    for (double& lag : lags)
        lag /= kRate;
    return lags;
}

class FlangerTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(FlangerTest, TurtleDescribesThePortTables)
{
    ExpectPortsMatchTable(kMono);
    ExpectPortsMatchTable(kPlugin);
}

// Depth 0, resonance 0: manual 0 holds the delay at 2.048 ms and manual 1 at
// 25.6 ms (1024 clock periods of 2 and 25 us), plus the sample the write
// follows the read by.
TEST_F(FlangerTest, DepthZeroDelaysAreTheManualsEnds)
{
    const std::vector<float> in = Noise(static_cast<std::size_t>(kRate), 0.3f, 2);
    for (float manual : {0.0f, 1.0f})
    {
        SCOPED_TRACE(manual);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Set(p, manual, 0.0f, 0.5f, 0.0f, 1.0f);
        const std::vector<double> lags = WetLags(in, RunBoth(p, in, 256), 60, 1300);
        ASSERT_FALSE(lags.empty());
        const double delay = manual == 0.0f ? 2.048e-3 : 25.6e-3;
        for (double lag : lags)
        {
            ASSERT_NEAR(lag, delay, 0.15e-3);
            ASSERT_NEAR(lag, delay + 1.0 / kRate, 0.25 / kRate);
        }
    }
}

// Depth 1 at rate 0 (an 11.22 s triangle), 15 s of noise: the delay sweeps
// from 11.5 to 19.6 ms, with the manual at the end that is furthest from it
// (the model's tests show the manual plays no part at depth 1): the clock law
// at s = -+ the 45 Hz smoother's gain, 11.62 and 19.45 ms, plus the sample
// after the read.
TEST_F(FlangerTest, FullDepthSweepsFromElevenAndAHalfToNineteenAndAHalfMilliseconds)
{
    const std::vector<float> in = Noise(static_cast<std::size_t>(15 * kRate), 0.3f, 3);
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Set(p, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    const std::vector<double> lags = WetLags(in, RunBoth(p, in, 512), 500, 1000);
    const auto [lo, hi] = std::minmax_element(lags.begin(), lags.end());
    EXPECT_GE(*lo, 11.4e-3);
    EXPECT_LE(*lo, 11.7e-3);
    EXPECT_GE(*hi, 19.4e-3);
    EXPECT_LE(*hi, 19.7e-3);
    const double gain = kLowPassPrototype.b0 / kLowPassPrototype.a0;
    const auto law = [](double s) {
        const auto x = static_cast<float>((s + 1.0) * 0.5 + 2.0) - 0.814f;
        return 1024.0 * (static_cast<double>(x * 0.33961624f) * 2.3e-5 + 2e-6);
    };
    EXPECT_NEAR(*lo, law(-gain) + 1.0 / kRate, 0.05e-3);
    EXPECT_NEAR(*hi, law(gain) + 1.0 / kRate, 0.05e-3);
}

// Rate 1: the LFO port shows a triangle within -+1 whose rising zero crossings
// come every 0.083 s within a block over 10 s, starting at 0 and rising after
// each activation.
TEST_F(FlangerTest, LfoPortCyclesEveryEightyThreeMilliseconds)
{
    constexpr std::uint32_t kBlock = 64;
    PluginInstance p(MainHost(), kMono.uri, WorkerlessOptions());
    Set(p, 0.5f, 0.5f, 1.0f, 0.5f, 1.0f);
    for (int activation = 0; activation < 2; ++activation)
    {
        SCOPED_TRACE(activation);
        if (activation == 1)
        {
            p.Deactivate();
            p.Activate();
        }
        std::vector<double> crossings;
        float previous = 0.0f;
        const auto blocks = static_cast<std::size_t>(10 * kRate / kBlock);
        for (std::size_t b = 0; b < blocks; ++b)
        {
            std::fill_n(p.AudioIn(0), kBlock, 0.0f);
            p.Run(kBlock);
            const float lfo = p.Control("lfo");
            ASSERT_LE(std::abs(lfo), 1.0f) << b;
            if (b == 0)
            {
                // One block of the rising quarter: 64 x 4 / (0.083 s x 48 kHz).
                EXPECT_NEAR(lfo, 64.0 * 4.0 / (0.083 * kRate), 1e-4);
            }
            if (previous < 0.0f && lfo >= 0.0f)
                crossings.push_back(static_cast<double>(b * kBlock) / kRate);
            previous = lfo;
        }
        ASSERT_GE(crossings.size(), 110u);
        for (std::size_t k = 1; k < crossings.size(); ++k)
            ASSERT_NEAR(crossings[k] - crossings[k - 1], 0.083, kBlock / kRate) << k;
    }
}

// Full resonance, a sine of amplitude 10, at every host rate (3 s here; the
// model's tests run 10 s): finite, below 20, and the wet signal, seen as
// (left - right) / 2 through the de-emphasis (whose response never rises above
// 1), within -+1.
TEST_F(FlangerTest, FullResonanceOnALoudSineStaysBounded)
{
    for (double rate : kHostRates)
    {
        SCOPED_TRACE(rate);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions(rate));
        Set(p, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f);
        const StereoOut out = RunBoth(p, Sine(220.0, rate, static_cast<std::size_t>(3 * rate), 10.0), 1024);
        float peak = 0.0f, wet = 0.0f;
        for (std::size_t n = 0; n < out.left.size(); ++n)
        {
            peak = std::max({peak, std::abs(out.left[n]), std::abs(out.right[n])});
            wet = std::max(wet, 0.5f * std::abs(out.left[n] - out.right[n]));
        }
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        EXPECT_LT(peak, 20.0f);
        EXPECT_LE(wet, 1.0f + 1e-5f);
    }
}

TEST_F(FlangerTest, MixZeroPassesTheInputBitForBit)
{
    const std::vector<float> in = Noise(24000, 0.8f, 4);
    for (const char* uri : {kMono.uri, kPlugin.uri})
    {
        SCOPED_TRACE(uri);
        PluginInstance p(MainHost(), uri, WorkerlessOptions());
        Set(p, 0.2f, 0.7f, 0.9f, 0.9f, 0.0f);
        const StereoOut out = RunBoth(p, in, 256);
        EXPECT_EQ(out.left, in);
        if (!out.right.empty())
        {
            EXPECT_EQ(out.right, in);
        }
    }
}

// A mix of 1e9 from a host would be a boost of 180 dB: the mix is clamped.
TEST_F(FlangerTest, MixIsClampedToItsRange)
{
    ExpectMixIsClampedToItsRange(kPlugin.uri, [](PluginInstance& p) { Set(p, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f); });
}

// The mono URI describes no right output and ignores a pointer for index 8;
// the stereo URI with its right output unplugged gives the mono URI's output.
TEST_F(FlangerTest, RightOutputIsUsedOnlyWhenThereAndConnected)
{
    const std::vector<float> in = Noise(12800, 0.5f, 7);
    PluginInstance mono(MainHost(), kMono.uri, WorkerlessOptions());
    EXPECT_EQ(mono.AudioOutputCount(), 1u);
    std::vector<float> stray(4096, -3.0f);
    mono.ConnectPortRaw(kRightOut, stray.data());
    const StereoOut m = RunBoth(mono, in, 256);
    EXPECT_TRUE(std::all_of(stray.begin(), stray.end(), [](float v) { return v == -3.0f; }));

    PluginInstance stereo(MainHost(), kPlugin.uri, WorkerlessOptions());
    stereo.DisconnectAudio(kRightOut);
    EXPECT_EQ(RunBoth(stereo, in, 256).left, m.left);
}

// The stereo URI at every rate; the mono URI, the same class with one port
// less, at 48 kHz.
TEST_F(FlangerTest, BadControlValuesAtEveryRateActAsTheValueTheyStandFor)
{
    ExpectBadControlValuesAtEveryRate(kPlugin, flanger_ports::kPorts);
    const double rate[] = {kRate};
    ExpectBadControlValuesAtEveryRate(kMono, flanger_ports::kMonoTable.ports, rate);
}

// Controls moved during the run: the script the host-mode, build and
// real-time checks replay.
template <const portgen::Plugin& kWhich>
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications)
{
    PluginInstance p(h, kWhich.uri, o);
    Set(p, 0.3f, 0.6f, 0.9f, 0.7f, 1.0f);
    const std::vector<float> out = Process(p, Noise(24000, 0.5f, 6), 256, [&](std::uint64_t b) {
        if (b == 20)
            p.SetControl("mix", 0.4f);
        if (b == 40)
            p.SetControl("depth", 1.0f);
        if (b == 60)
            p.SetControl("manual", 0.9f);
        if (b == 70)
            p.SetControl("resonance", 1.0f);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(FlangerTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Scripted<kMono>, WorkerlessOptions());
    ExpectHostModesGiveTheSameOutput(Scripted<kPlugin>, WorkerlessOptions());
}

TEST_F(FlangerTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted<kMono>, WorkerlessOptions());
    ExpectBothBuildsGiveTheSameOutput(Scripted<kPlugin>, WorkerlessOptions());
}

TEST_F(FlangerTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted<kMono>, WorkerlessOptions(), kMono.uri);
    ExpectRunPassesTheRealTimeCheck(Scripted<kPlugin>, WorkerlessOptions(), kPlugin.uri);
}

TEST_F(FlangerTest, OutputIsFiniteWithNaNFilledBuffers)
{
    ExpectFiniteOutput(Scripted<kMono>, WorkerlessOptions());
    ExpectFiniteOutput(Scripted<kPlugin>, WorkerlessOptions());
}

}  // namespace
}  // namespace vorn::effects::test
