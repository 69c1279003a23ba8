// The chorus loaded from the installed bundle through its Turtle and run in
// the test host: at mix 1 left and right add up to the input and mix 0 passes
// it bit for bit; the delay measured by cross-correlation sweeps as the clock
// law says and starts at 5 ms; the mix ramps over 0.1 s; the right output is
// taken up or dropped at the next block; a mix beyond 1 is clamped; bad
// control values at every rate, and the checks of real hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/ChebyshevDownsamplingFilter.h"
#include "dsp/FilterPrototypes.h"
#include "plugins/effects/bbd/VornChorus.ports.h"
#include "plugins/effects/bbd/tests/BbdHostChecks.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using chorus_ports::kPlugin;
using host::InstanceOptions;
using host::PluginInstance;

constexpr std::uint32_t kRightOut = 5;

// The reconstruction low-pass the chorus ends with, for reference signals.
std::vector<float> Reconstructed(const std::vector<float>& x, double rate)
{
    ChebyshevDownsamplingFilter f;
    f.Design(rate, 0.5, 5000, -25, 20000);
    std::vector<float> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
        y[n] = static_cast<float>(f.filter(static_cast<double>(x[n])));
    return y;
}

class ChorusTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(ChorusTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

// Mix 1: left (x + w) / 2 and right (x - w) / 2 add up to the input; mix 0:
// both outputs are the input, bit for bit.
TEST_F(ChorusTest, MixOneSumsBackToTheInputAndMixZeroPassesIt)
{
    const std::vector<float> in = Noise(48000, 0.8f, 4);
    for (float mix : {1.0f, 0.0f})
    {
        SCOPED_TRACE(mix);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        p.SetControl("mix", mix);
        p.SetControl("depth", 1.0f);
        p.SetControl("rate", 1.0f);
        const StereoOut out = RunBoth(p, in, 256);
        ASSERT_EQ(out.right.size(), in.size());
        double worst = 0.0;
        for (std::size_t n = 0; n < in.size(); ++n)
        {
            if (mix == 0.0f)
            {
                ASSERT_EQ(out.left[n], in[n]) << n;
                ASSERT_EQ(out.right[n], in[n]) << n;
            }
            else
            {
                worst = std::max(worst, std::abs(static_cast<double>(out.left[n]) + out.right[n] - in[n]));
            }
        }
        EXPECT_LT(worst, 1e-6);
    }
}

// Depth 1, rate 0 (a 10 s triangle), 30 s of noise: left - right is the wet
// signal w, the input delayed and low-passed. Its lag behind the low-passed
// input, in 20 ms windows, stays within 3.4 to 9.1 ms and covers 3.6 to 8.8
// ms: the clock law's 3.49 to 8.84 ms (v = -+2 through the smoother's -0.2
// dB) plus the sample the write follows the read by.
TEST_F(ChorusTest, DelayMeasuredByCrossCorrelationSweepsAsTheClockSays)
{
    const std::vector<float> in = Noise(static_cast<std::size_t>(30 * kRate), 0.5f, 8);
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("mix", 1.0f);
    p.SetControl("depth", 1.0f);
    p.SetControl("rate", 0.0f);
    const StereoOut out = RunBoth(p, in, 512);
    std::vector<float> wet(in.size());
    for (std::size_t n = 0; n < in.size(); ++n)
        wet[n] = out.left[n] - out.right[n];
    const std::vector<double> lags = WindowedLags(wet, Reconstructed(in, kRate), 960, 2400, 140, 460);
    double lo = 1.0, hi = 0.0;
    for (double lag : lags)
    {
        lo = std::min(lo, lag / kRate);
        hi = std::max(hi, lag / kRate);
    }
    EXPECT_GE(lo, 3.4e-3);
    EXPECT_LE(hi, 9.1e-3);
    EXPECT_LE(lo, 3.6e-3);
    EXPECT_GE(hi, 8.8e-3);
    const double gain = kLowPassPrototype.b0 / kLowPassPrototype.a0;
    EXPECT_NEAR(lo, 1024.0 / ((4.5 + 2.0 * gain) * 45511.113) + 1.0 / kRate, 0.05e-3);
    EXPECT_NEAR(hi, 1024.0 / ((4.5 - 2.0 * gain) * 45511.113) + 1.0 / kRate, 0.05e-3);
}

// Right after activation the delay is 5 ms: an impulse in the first sample
// comes out of the wet path 240 + 1 samples later at 48 kHz, shaped by the
// reconstruction filter alone. At depth 0 and rate 0 the clock moves the delay
// by about 0.001 of a sample by then; through this filter's steepest slope
// (0.2 a sample) that is a few 1e-4.
TEST_F(ChorusTest, DelayAfterActivationIsFiveMilliseconds)
{
    std::vector<float> in(4800, 0.0f);
    in[0] = 1.0f;
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("mix", 1.0f);
    p.SetControl("depth", 0.0f);
    p.SetControl("rate", 0.0f);
    const StereoOut out = RunBoth(p, in, 64);
    std::vector<float> shifted(in.size(), 0.0f);
    shifted[241] = 1.0f;
    const std::vector<float> expected = Reconstructed(shifted, kRate);
    for (std::size_t n = 1; n < in.size(); ++n)
        ASSERT_NEAR(out.left[n] - out.right[n], expected[n], 5e-4) << n;
}

// A DC input of 0.5 with the mix moved from 0 to 1: (left + right) / x is 2 - m,
// so the mix m rises by 1/N a sample (within what N float steps round away)
// and lands on 1 at sample N - 1 of the ramp, N = 0.1 s at the host rate: 4800
// at 48 kHz, 4410 at 44.1 kHz.
TEST_F(ChorusTest, MixRampsOverATenthOfASecond)
{
    for (double rate : {48000.0, 44100.0})
    {
        SCOPED_TRACE(rate);
        const auto ramp = static_cast<std::size_t>(0.1 * rate);
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions(rate));
        p.SetControl("mix", 0.0f);
        const std::vector<float> in(2 * ramp + 1024, 0.5f);
        const StereoOut out = RunBoth(p, in, 256, [&](std::uint64_t b) {
            if (b == 4)
                p.SetControl("mix", 1.0f);
        });
        const std::size_t start = 4 * 256;
        for (std::size_t k = 0; k < ramp + 500; ++k)
        {
            const double m = 2.0 - (out.left[start + k] + out.right[start + k]) / 0.5;
            const double expected = std::min(1.0, (k + 1.0) / static_cast<double>(ramp));
            ASSERT_NEAR(m, expected, 1e-4) << k;
        }
        const auto mixAt = [&](std::size_t k) { return 2.0 - (out.left[start + k] + out.right[start + k]) / 0.5; };
        EXPECT_LT(mixAt(ramp - 2), 1.0 - 0.5 / static_cast<double>(ramp));
        EXPECT_NEAR(mixAt(ramp - 1), 1.0, 1e-6);
        EXPECT_EQ(out.left[start - 1], 0.5f);
    }
}

// Unplugging the right output between blocks: the left output carries on as if
// nothing happened (the mono and stereo left are one signal); plugging it back
// in, the right output is written again from the next block, left + right = x.
TEST_F(ChorusTest, RightOutputIsTakenUpOrDroppedAtTheNextBlock)
{
    const std::vector<float> in = Noise(64 * 60, 0.5f, 12);
    PluginInstance reference(MainHost(), kPlugin.uri, WorkerlessOptions());
    reference.SetControl("depth", 1.0f);
    const StereoOut expected = RunBoth(reference, in, 64);

    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    p.SetControl("depth", 1.0f);
    std::vector<float> right(64, 0.0f);
    std::vector<float> left(in.size());
    for (std::size_t b = 0; b < 60; ++b)
    {
        if (b == 20)
            p.DisconnectAudio(kRightOut);
        if (b == 40)
            p.ConnectPortRaw(kRightOut, right.data());
        std::fill(right.begin(), right.end(), -7.0f);
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(64 * b), 64, p.AudioIn(0));
        p.Run(64);
        std::copy_n(p.AudioOut(0), 64, left.begin() + static_cast<std::ptrdiff_t>(64 * b));
        for (std::size_t n = 0; n < 64; ++n)
        {
            if (b >= 40)
            {
                ASSERT_NEAR(left[64 * b + n] + right[n], in[64 * b + n], 1e-6) << b;
            }
            else if (b >= 20)
            {
                ASSERT_EQ(right[n], -7.0f) << b;
            }
        }
    }
    EXPECT_EQ(left, expected.left);
}

// A mix of 1e9 from a host would be a boost of 180 dB: the mix is clamped.
TEST_F(ChorusTest, MixIsClampedToItsRange)
{
    ExpectMixIsClampedToItsRange(kPlugin.uri, [](PluginInstance&) {});
}

TEST_F(ChorusTest, BadControlValuesAtEveryRateActAsTheValueTheyStandFor)
{
    ExpectBadControlValuesAtEveryRate(kPlugin, chorus_ports::kPorts);
}

// Controls moved during the run, the right output connected: the script the
// host-mode, build and real-time checks replay.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications)
{
    PluginInstance p(h, kPlugin.uri, o);
    p.SetControl("rate", 0.8f);
    p.SetControl("depth", 0.6f);
    p.SetControl("mix", 1.0f);
    const std::vector<float> out = Process(p, Noise(24000, 0.5f, 6), 256, [&](std::uint64_t b) {
        if (b == 20)
            p.SetControl("mix", 0.4f);
        if (b == 40)
            p.SetControl("depth", 1.0f);
        if (b == 60)
            p.SetControl("rate", 0.1f);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(ChorusTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(ChorusTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(ChorusTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, WorkerlessOptions(), kPlugin.uri);
}

TEST_F(ChorusTest, OutputIsFiniteWithNaNFilledBuffers)
{
    ExpectFiniteOutput(Scripted, WorkerlessOptions());
}

}  // namespace
}  // namespace vorn::effects::test
