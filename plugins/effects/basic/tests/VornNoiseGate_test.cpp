// The noise gate loaded from the installed bundle through its Turtle and run
// in the test host: silence, the whole attack-hold-release cycle sample by
// sample in any block plan, the lamp and gain outputs, a retrigger during the
// release, a held gate kept open by a quiet signal, a new reduction while
// closed, recovery from non-finite input, and the checks of real hosts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "plugins/effects/basic/VornNoiseGate.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::PluginInstance;
using noise_gate_ports::kPlugin;

constexpr double kRate = 48000;
// At the settings below: threshold 0.01, closing threshold 0.01 x 10^(-6/20).
constexpr float kOpen = 0.01f;
constexpr float kClose = 0.01f * 0.501187f;
constexpr std::size_t kAttack = 48;    // 1 ms
constexpr std::size_t kHold = 480;     // 10 ms
constexpr std::size_t kRelease = 480;  // 10 ms: 0.125 dB per sample down to -60 dB

void Configure(PluginInstance& p)
{
    p.SetControl("threshold", -40.0f);
    p.SetControl("hysteresis", -6.0f);
    p.SetControl("reduction", -60.0f);
    p.SetControl("attack", 1.0f);
    p.SetControl("hold", 10.0f);
    p.SetControl("release", 10.0f);
}

double Db(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

// The gain applied to sample k, out / in, within 1e-5 relative (samples too
// quiet to show it are passed over).
void ExpectGain(const std::vector<float>& in, const std::vector<float>& out, std::size_t k, double gain)
{
    if (std::fabs(in[k]) > 1e-4f)
    {
        ASSERT_NEAR(out[k] / in[k], gain, 1e-5 * gain) << "sample " << k;
    }
}

class NoiseGateTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(NoiseGateTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

TEST_F(NoiseGateTest, SilenceStaysClosedAndPassesNothing)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Configure(p);
    std::vector<float> in = Noise(4 * 3200, 0.009f, 3);  // below the threshold
    const std::vector<float> out = Process(p, in, 3200);
    for (std::size_t k = 0; k < out.size(); ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_EQ(p.Control("gain"), -60.0f);
    EXPECT_EQ(p.Control("gate_open"), 0.0f);
}

// The signal of the cycle test: silence, one sample at 0.011 that opens the
// gate, a -20 dB sine that holds it open, and a -50 dBFS tone, below the
// closing threshold, under which the gate holds, releases and closes.
struct Cycle
{
    static constexpr std::size_t kTrigger = 1000;
    static constexpr std::size_t kSineEnd = 6000;
    std::vector<float> in = std::vector<float>(12000, 0.0f);
    std::size_t lastLoud = 0;  // the last sample at or above the closing threshold

    Cycle()
    {
        in[kTrigger] = 0.011f;
        const std::vector<float> sine = Sine(997.0, kRate, in.size(), 0.1);
        const std::vector<float> quiet = Sine(1000.0, kRate, in.size(), std::pow(10.0, -50.0 / 20.0));
        for (std::size_t k = kTrigger + 1; k < in.size(); ++k)
            in[k] = k < kSineEnd ? sine[k] : quiet[k];
        for (std::size_t k = 0; k < in.size(); ++k)
            if (std::fabs(in[k]) >= kClose)
                lastLoud = k;
    }
};

// Closed (gain exactly 0); from the sample after the trigger, 47 samples of
// attack at 10^((-58.75 + 1.25 k) / 20); unity while the sine lasts and for
// 480 samples after the last sample above the closing threshold; 479 samples
// of release at 10^(-0.125 m / 20); then exactly 0. The same in every block plan.
TEST_F(NoiseGateTest, OpensAttacksHoldsReleasesAndCloses)
{
    const Cycle cycle;
    const std::vector<float>& in = cycle.in;
    ASSERT_LT(cycle.lastLoud, Cycle::kSineEnd);
    for (host::BlockPlan plan : {host::BlockPlan::Fixed(64), host::BlockPlan::Fixed(4096),
                                 host::BlockPlan::Varying(700, 3, 4), host::BlockPlan::Fixed(1)})
    {
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Configure(p);
        const std::vector<float> out = Process(p, in, plan, [](std::uint64_t) {});
        for (std::size_t k = 0; k <= Cycle::kTrigger; ++k)
            ASSERT_EQ(out[k], 0.0f) << k;
        for (std::size_t k = 0; k < kAttack - 1; ++k)
            ExpectGain(in, out, Cycle::kTrigger + 1 + k, Db(-58.75 + 1.25 * k));
        const std::size_t holdEnd = cycle.lastLoud + kHold;
        for (std::size_t k = Cycle::kTrigger + kAttack; k <= holdEnd; ++k)
            ASSERT_EQ(out[k], in[k]) << "sample " << k;
        for (std::size_t m = 1; m < kRelease; ++m)
            ExpectGain(in, out, holdEnd + m, Db(-0.125 * m));
        for (std::size_t k = holdEnd + kRelease; k < out.size(); ++k)
            ASSERT_EQ(out[k], 0.0f) << k;
    }
}

// The outputs, read after blocks of 3200 or more: the lamp and the gain are 1
// and 0 dB while held, 0 and -60 dB once closed.
TEST_F(NoiseGateTest, LampAndGainOutputsFollowTheState)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Configure(p);
    std::vector<float> in = Sine(440.0, kRate, 4 * 3200, 0.1);
    std::fill(in.begin() + 2 * 3200, in.end(), 0.0f);
    Process(p, in, 3200, [&](std::uint64_t b) {
        if (b == 1 || b == 2)
        {
            EXPECT_EQ(p.Control("gate_open"), 1.0f) << "block " << b;
            EXPECT_EQ(p.Control("gain"), 0.0f) << "block " << b;
        }
    });
    EXPECT_EQ(p.Control("gate_open"), 0.0f);
    EXPECT_EQ(p.Control("gain"), -60.0f);
}

// A sample above the threshold 24 samples into the release (gain -3 dB) opens
// the gate again with an attack from the level reached, not from -60 dB.
TEST_F(NoiseGateTest, RetriggerDuringReleaseAttacksFromTheLevelReached)
{
    std::vector<float> in(4000, 0.0f);
    for (std::size_t k = 100; k < 600; ++k)
        in[k] = (k % 2 ? 0.02f : -0.02f);  // opens at 100, holds until 599 + 480
    const std::size_t holdEnd = 599 + kHold;
    const std::size_t trigger = holdEnd + 24;
    for (std::size_t k = holdEnd + 1; k < in.size(); ++k)
        in[k] = 0.001f;  // below both thresholds, so the gain shows
    in[trigger] = 0.02f;
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Configure(p);
    const std::vector<float> out = Process(p, in, 64);
    ExpectGain(in, out, trigger, Db(-3.0));
    const double from = -3.125;  // the level after the trigger sample's own step
    for (std::size_t k = 0; k < kAttack - 1; ++k)
        ExpectGain(in, out, trigger + 1 + k, Db(from - from * (k + 1) / kAttack));
    for (std::size_t k = trigger + kAttack; k < trigger + kAttack + kHold; ++k)
        ASSERT_EQ(out[k], in[k]) << k;
}

// A held gate stays open under a signal between the closing and opening
// thresholds, negative or positive.
TEST_F(NoiseGateTest, SignalAboveTheClosingThresholdKeepsItOpen)
{
    std::vector<float> in(48000, -0.007f);
    for (std::size_t k = 24000; k < in.size(); ++k)
        in[k] = k % 3 ? 0.0f : 0.007f;  // peaks every third sample reload the hold
    in[0] = -0.05f;
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Configure(p);
    const std::vector<float> out = Process(p, in, 512);
    for (std::size_t k = kAttack + 1; k < in.size(); ++k)
        ASSERT_EQ(out[k], in[k]) << k;
    EXPECT_EQ(p.Control("gate_open"), 1.0f);
}

// With no hysteresis the gate holds only while the signal reaches the threshold.
TEST_F(NoiseGateTest, ZeroHysteresisClosesBelowTheThreshold)
{
    std::vector<float> in(4000, 0.007f);
    in[0] = 0.05f;
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Configure(p);
    p.SetControl("hysteresis", 0.0f);
    const std::vector<float> out = Process(p, in, 256);
    // Attack over the 47 samples after the first, hold 480 counting the 48th,
    // release 479, closed.
    EXPECT_EQ(out[kAttack + kHold - 1], in[kAttack + kHold - 1]);
    ExpectGain(in, out, kAttack + kHold, Db(-0.125));
    EXPECT_EQ(out[3000], 0.0f);
}

// A new reduction while closed applies from the next block.
TEST_F(NoiseGateTest, ReductionChangedWhileClosedAppliesAtTheNextBlock)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Configure(p);
    const std::vector<float> in = Noise(3 * 256, 0.005f, 9);
    const std::vector<float> out = Process(p, in, 256, [&](std::uint64_t b) {
        if (b == 1)
            p.SetControl("reduction", -20.0f);
    });
    for (std::size_t k = 0; k < 256; ++k)
        ASSERT_EQ(out[k], 0.0f);
    for (std::size_t k = 256; k < in.size(); ++k)
        ASSERT_NEAR(out[k], 0.1f * in[k], 1e-6f * std::fabs(in[k]));
}

// A threshold lowered under a held note opens the gate over 10 ms (480
// samples, 0.125 dB a sample) instead of the 1 ms attack: no onset covers the
// opening, so a fast one would click. Later notes open in the attack time again.
TEST_F(NoiseGateTest, ThresholdLoweredUnderANoteOpensWithoutAClick)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Configure(p);
    std::vector<float> in(16 * 256, 0.005f);  // below the threshold, above the new one
    const std::size_t later = 14 * 256;       // a note well after the gate closed again
    std::fill(in.begin() + 4 * 256, in.begin() + later, 0.0f);
    std::fill(in.begin() + later, in.begin() + later + 100, 0.05f);
    const std::vector<float> out = Process(p, in, 256, [&](std::uint64_t b) {
        if (b == 1)
            p.SetControl("threshold", -60.0f);
        if (b == 3)
            p.SetControl("threshold", -40.0f);
    });
    for (std::size_t k = 0; k <= 256; ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    for (std::size_t k = 1; k < 480; k += 60)
        ExpectGain(in, out, 256 + k, Db(-60.0 + 0.125 * static_cast<double>(k)));
    for (std::size_t k = 256 + 480; k < 3 * 256; ++k)
        ASSERT_EQ(out[k], in[k]) << k;
    // Long after the last move, a note opens in 1 ms.
    ExpectGain(in, out, later + 1, Db(-58.75));
}

// A gate deactivated in the middle of its hold carries on holding.
TEST_F(NoiseGateTest, ReactivationContinuesTheState)
{
    PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
    Configure(p);
    std::vector<float> in(256, 0.006f);
    in[0] = 0.05f;
    Process(p, in, 256);
    p.Deactivate();
    p.Activate();
    const std::vector<float> out = Process(p, std::vector<float>(64, 0.006f), 64);
    EXPECT_EQ(out[0], 0.006f);
}

// A NaN or infinite input sample silences its block; the gate starts again
// closed and opens normally on the next loud sample.
TEST_F(NoiseGateTest, NonFiniteInputSilencesItsBlockAndCloses)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        std::vector<float> in = Sine(440.0, kRate, 2048, 0.1);
        in[300] = bad;
        PluginInstance p(MainHost(), kPlugin.uri, WorkerlessOptions());
        Configure(p);
        const std::vector<float> out = Process(p, in, 256);
        for (std::size_t k = 256; k < 512; ++k)
            ASSERT_EQ(out[k], 0.0f) << k;
        // Closed at the start of the next block: its first loud sample opens it.
        std::size_t first = 512;
        while (std::fabs(in[first]) < kOpen)
            ++first;
        EXPECT_EQ(out[first], 0.0f);
        ExpectGain(in, out, first + 1, Db(-58.75));
        for (std::size_t k = first + kAttack; k < out.size(); ++k)
            ASSERT_EQ(out[k], in[k]) << k;
    }
}

std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications)
{
    PluginInstance p(h, kPlugin.uri, o);
    Configure(p);
    std::vector<float> in = PluckedNote(110.0, kRate, 48000, 0.5f, 0.9, 0.4);
    const std::vector<float> out = Process(p, in, 256, [&](std::uint64_t b) {
        if (b == 60)
            p.SetControl("reduction", -20.0f);
        if (b == 120)
            p.SetControl("threshold", -20.0f);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(NoiseGateTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(NoiseGateTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, WorkerlessOptions());
}

TEST_F(NoiseGateTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, WorkerlessOptions(), kPlugin.uri);
}

}  // namespace
}  // namespace vorn::effects::test
