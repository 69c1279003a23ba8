// The reverb, loaded from the installed bundle through its Turtle and run in
// the test host: the output is the reverb core's driven directly, bit for
// bit; the tail decays as the combs' feedback says; the enable switch with
// and without tails; the floating-point mode left as it was; bad control
// values, and the checks of real hosts.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/Finite.h"
#include "dsp/Freeverb.h"
#include "dsp/LinearRamp.h"
#include "framework/util/FloatingPointMode.h"
#include "plugins/effects/reverb/VornFreeverb.ports.h"
#include "plugins/effects/tests/BadControlValues.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using freeverb_ports::kPlugin;
using host::InstanceOptions;
using host::PluginInstance;

constexpr double kRate = 48000;
constexpr std::size_t kRampFrames = 4800;  // 0.1 s

struct Settings
{
    bool enable = true;
    float mix = 0.4f;
    float roomSize = 0.7f;
    float damping = 0.3f;
    bool tails = true;
};

void Apply(PluginInstance& p, const Settings& s)
{
    p.SetControl("enable", s.enable ? 1.0f : 0.0f);
    p.SetControl("mix", s.mix);
    p.SetControl("room_size", s.roomSize);
    p.SetControl("damping", s.damping);
    p.SetControl("tails", s.tails ? 1.0f : 0.0f);
}

StereoSignal Impulses(std::size_t frames, std::size_t at = 0)
{
    StereoSignal s{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    s.left[at] = 1.0f;
    s.right[at] = 1.0f;
    return s;
}

class FreeverbTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(FreeverbTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

// An index beyond the table is ignored without a message, and the plug-in
// runs on.
TEST_F(FreeverbTest, AnIndexBeyondTheTableIsIgnoredSilently)
{
    host::Host h({MainBundle()});
    PluginInstance p(h, kPlugin.uri);
    float buffer[64] = {};
    p.ConnectPortRaw(9, buffer);
    p.Run(64);
    EXPECT_TRUE(h.Log().Texts(host::LogLevel::Error).empty());
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
}

// The plug-in adds nothing of its own but the mix's glide (0.1 s, a new mix
// taken every 16 samples, so that a move of the mix does not click): with the
// controls moving (room size, mix, the switch off and on again), its output is
// the core's, driven with the same calls in the same order, bit for bit.
TEST_F(FreeverbTest, OutputEqualsTheCoreDrivenDirectly)
{
    const StereoSignal in{Noise(96000, 0.4f, 1), Noise(96000, 0.4f, 2)};
    Settings s;
    const auto change = [](std::uint64_t b, Settings& s) {
        if (b == 100)
            s.roomSize = 0.9f;
        if (b == 200)
            s.mix = 0.8f;
        if (b == 300)
            s.enable = false;
        if (b == 330)
            s.enable = true;
        if (b == 500)
            s.damping = 0.0f;
    };
    PluginInstance p(MainHost(), kPlugin.uri);
    Apply(p, s);
    const StereoSignal out = ProcessStereo(p, in, 64, [&](std::uint64_t b) {
        change(b, s);
        Apply(p, s);
    });

    const ScopedFlushDenormals flushDenormals;  // as the framework runs every plug-in
    QmNumerics::Freeverb core(static_cast<float>(kRate));
    Settings r;
    core.setEffectMix(r.mix);
    LinearRamp mix(static_cast<float>(kRate));
    mix.Jump(r.mix);
    core.setRoomSize(r.roomSize);
    core.setDamping(r.damping);
    core.setTails(r.tails);
    core.setBypass(r.enable, true);
    StereoSignal want{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    for (std::size_t n = 0; n < in.left.size(); ++n)
    {
        if (n % 64 == 0)
        {
            const Settings before = r;
            change(n / 64, r);
            if (r.mix != before.mix)
                mix.To(r.mix);
            if (r.roomSize != before.roomSize)
                core.setRoomSize(r.roomSize);
            if (r.damping != before.damping)
                core.setDamping(r.damping);
            if (r.enable != before.enable)
                core.setBypass(r.enable, false);
        }
        if (n % 16 == 0 && mix.IsRamping())
        {
            for (int k = 1; k < 16; ++k)
                mix.Step();
            core.setEffectMix(mix.Step());
        }
        core.process(in.left[n], in.right[n], want.left[n], want.right[n]);
    }
    EXPECT_TRUE(out == want);
}

// The reverb's tail, wet only and without damping: the energy decays by
// 60 dB in the time a comb takes to lose 60 dB through its feedback
// g = 0.7 + 0.28 room, that is 3 L / -log10(g) samples for a comb of L
// samples. The measured decay (from -5 to -35 dB of the backward-integrated
// energy, times two) lies between the shortest comb's and the longest's.
TEST_F(FreeverbTest, TheTailDecaysAsTheCombsFeedbackSays)
{
    for (const float room : {0.2f, 0.5f, 0.8f})
    {
        SCOPED_TRACE(::testing::Message() << "room size " << room);
        PluginInstance p(MainHost(), kPlugin.uri);
        Apply(p, {true, 1.0f, room, 0.0f, true});
        const StereoSignal out = ProcessStereo(p, Impulses(5 * 48000), 256);
        std::vector<double> energy(out.left.size() + 1, 0.0);
        for (std::size_t n = out.left.size(); n-- > 0;)
            energy[n] = energy[n + 1] + static_cast<double>(out.left[n]) * out.left[n];
        const auto crossing = [&](double dB) {
            std::size_t n = 0;
            while (n < out.left.size() && 10.0 * std::log10(energy[n] / energy[0]) > dB)
                ++n;
            return static_cast<double>(n);
        };
        const double t60 = 2.0 * (crossing(-35.0) - crossing(-5.0)) / kRate;
        const double g = 0.7 + 0.28 * room;
        const auto combT60 = [&](double length) { return 3.0 * length / -std::log10(g) / kRate; };
        EXPECT_GT(t60, combT60(1116));
        EXPECT_LT(t60, combT60(1617 + 23));
    }
}

// Switched out with tails off: a linear crossfade to the input over 0.1 s,
// and from then on the input exactly.
TEST_F(FreeverbTest, SwitchingOutWithoutTailsReturnsToTheInputExactly)
{
    const StereoSignal in{Noise(48000, 0.4f, 3), Noise(48000, 0.4f, 4)};
    PluginInstance p(MainHost(), kPlugin.uri);
    Settings s;
    s.tails = false;
    Apply(p, s);
    const StereoSignal out = ProcessStereo(p, in, 64, [&](std::uint64_t b) {
        if (b == 100)
            p.SetControl("enable", 0.0f);
    });
    const std::size_t settled = 100 * 64 + kRampFrames;
    EXPECT_NE(out.left[settled - kRampFrames / 2], in.left[settled - kRampFrames / 2]);
    for (std::size_t n = settled; n < in.left.size(); ++n)
    {
        ASSERT_EQ(out.left[n], in.left[n]) << "sample " << n;
        ASSERT_EQ(out.right[n], in.right[n]) << "sample " << n;
    }
}

// Switched out with tails on: the input no longer reaches the reverb. An
// impulse sent after the ramp comes out once, at unity, and leaves no tail:
// the runs with and without it differ by exactly that impulse.
TEST_F(FreeverbTest, SwitchedOutWithTailsTheReverbRingsOnButTakesNoInput)
{
    const auto run = [](bool withImpulse) {
        StereoSignal in = Impulses(48000);
        if (withImpulse)
        {
            in.left[20000] = 0.5f;
            in.right[20000] = 0.5f;
        }
        PluginInstance p(MainHost(), kPlugin.uri);
        Apply(p, {true, 0.5f, 0.8f, 0.2f, true});
        return ProcessStereo(p, in, 64, [&](std::uint64_t b) {
            if (b == 100)
                p.SetControl("enable", 0.0f);
        });
    };
    const StereoSignal plain = run(false);
    const StereoSignal with = run(true);
    EXPECT_GT(std::fabs(plain.left[20000]), 1e-6) << "the tail still sounds";
    for (std::size_t n = 0; n < plain.left.size(); ++n)
    {
        const float extra = n == 20000 ? 0.5f : 0.0f;
        ASSERT_FLOAT_EQ(with.left[n] - plain.left[n], extra) << "sample " << n;
        ASSERT_FLOAT_EQ(with.right[n] - plain.right[n], extra) << "sample " << n;
    }
}

TEST_F(FreeverbTest, ActivatedSwitchedOutItPassesTheInputFromTheFirstSample)
{
    const StereoSignal in{Noise(9600, 0.4f, 5), Noise(9600, 0.4f, 6)};
    for (const bool tails : {false, true})
    {
        PluginInstance p(MainHost(), kPlugin.uri);
        Apply(p, {false, 0.5f, 0.5f, 0.5f, tails});
        EXPECT_TRUE(ProcessStereo(p, in, 64) == in);
    }
}

// The framework sets flush-to-zero for the block and restores the caller's
// mode afterwards, whatever that was.
TEST_F(FreeverbTest, RunLeavesTheFloatingPointModeAsItWas)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    Apply(p, Settings{});
    const unsigned int saved = _mm_getcsr();
    for (const unsigned int mode : {saved & ~0x8040u, saved | 0x8040u, (saved & ~0x8040u) | 0x6000u})
    {
        _mm_setcsr(mode);
        p.Run(64);
        const unsigned int after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after, mode);
    }
}

// Mix, room size and damping are kept to 0 to 1: a room size of 2 (or any
// huge number) is the largest room, and the output stays finite.
TEST_F(FreeverbTest, BadControlValuesActAsTheValueTheyStandFor)
{
    const BadValueSubject subjects[] = {{kPlugin, freeverb_ports::kPorts}};
    EXPECT_EQ(ExpectBadControlValuesActAsTheValueTheyStandFor(subjects), 5);
    const StereoSignal in{Noise(10 * 48000, 0.4f, 7), Noise(10 * 48000, 0.4f, 8)};
    const auto run = [&](float room) {
        PluginInstance p(MainHost(), kPlugin.uri);
        Apply(p, {true, 0.5f, room, 0.0f, true});
        return ProcessStereo(p, in, 256);
    };
    const StereoSignal largest = run(2.0f);
    EXPECT_TRUE(largest == run(1.0f));
    EXPECT_TRUE(AllFinite(largest.left.data(), static_cast<std::uint32_t>(largest.left.size())));
}

// One input, every control moving: the script the three checks replay.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    const StereoSignal in{Noise(48000, 0.3f, 9), Noise(48000, 0.3f, 10)};
    const StereoSignal out = ProcessStereo(p, in, 100, [&](std::uint64_t b) {
        p.SetControl("mix", 0.01f * static_cast<float>(b % 100));
        p.SetControl("room_size", 0.3f + 0.005f * static_cast<float>(b % 120));
        p.SetControl("damping", (b / 50) % 2 ? 0.7f : 0.1f);
        p.SetControl("enable", (b / 70) % 3 ? 1.0f : 0.0f);
        p.SetControl("tails", (b / 110) % 2 ? 1.0f : 0.0f);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    std::vector<float> both = out.left;
    both.insert(both.end(), out.right.begin(), out.right.end());
    return both;
}
TEST_F(FreeverbTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Scripted, {});
}
TEST_F(FreeverbTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, {});
}
TEST_F(FreeverbTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, {}, kPlugin.uri);
}
TEST_F(FreeverbTest, OutputIsFiniteFromNaNFilledBuffers)
{
    ExpectFiniteOutput(Scripted, {});
}

}  // namespace
}  // namespace vorn::effects::test
