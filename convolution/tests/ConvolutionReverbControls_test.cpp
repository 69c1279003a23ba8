// The reverb's controls on an engine without sections (the whole impulse in
// the head, no thread): the fades' lengths at the host rate, the bypass and
// tails switches, the dry and wet setters, SetSampleRate's edge cases, and
// the bad-input table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "convolution/ConvolutionReverb.h"
#include "convolution/tests/EngineTestSupport.h"
#include "convolution/tests/TaskList.h"

namespace {

using QmNumerics::ConvolutionReverb;
using QmNumerics::GainRamp;
using QmNumerics::SchedulerPolicy;
using namespace vorn::test;

// A short impulse: no sections, so Tick is deterministic and starts no thread.
std::vector<float> ShortImpulse()
{
    return DecayingNoise(100, 1);
}

// Frames until the ramp has reached its target, ticking one frame at a time.
size_t FramesToSettle(ConvolutionReverb& reverb, const GainRamp& ramp)
{
    float x = 0.0f, y = 0.0f;
    size_t frames = 0;
    while (ramp.remaining > 0)
    {
        reverb.Tick(1, &x, &y);
        ++frames;
    }
    return frames;
}

TEST(ConvolutionReverbControls, FadesLastATenthOfASecondAtTheHostRate)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        ConvolutionReverb reverb(SchedulerPolicy::Nice, 100, ShortImpulse(), static_cast<size_t>(rate), 256);
        reverb.SetSampleRate(rate);
        EXPECT_EQ(reverb.BypassRamp().current, 1.0f);
        EXPECT_EQ(reverb.DryRamp().current, 0.0f);
        EXPECT_EQ(reverb.WetRamp().current, 0.0f);
        reverb.SetDirectMix(0.5f);
        reverb.SetReverbMix(1.0f);
        reverb.SetBypass(false, false);
        const size_t expected = static_cast<size_t>(0.1f * static_cast<float>(rate));
        EXPECT_EQ(FramesToSettle(reverb, reverb.WetRamp()), expected) << rate;
        EXPECT_EQ(reverb.WetRamp().current, 1.0f) << "the last frame of a fade has the target";
        EXPECT_EQ(reverb.DryRamp().current, 0.5f);
        EXPECT_EQ(reverb.BypassRamp().current, 0.0f);
    }
    EXPECT_EQ(static_cast<size_t>(0.1f * 48000.0f), 4800u);
    EXPECT_EQ(static_cast<size_t>(0.1f * 44100.0f), 4410u);
}

TEST(ConvolutionReverbControls, BypassFadesTurnAndJump)
{
    ConvolutionReverb reverb(SchedulerPolicy::Nice, 100, ShortImpulse(), 48000, 256);
    reverb.SetSampleRate(48000.0);
    const uint64_t n = 4800;

    // A second identical request changes nothing.
    reverb.SetBypass(false, false);
    const GainRamp first = reverb.BypassRamp();
    float x = 0.0f, y = 0.0f;
    reverb.Tick(1, &x, &y);
    reverb.SetBypass(false, false);
    EXPECT_EQ(reverb.BypassRamp().step, first.step);
    EXPECT_EQ(reverb.BypassRamp().remaining, n - 1);

    // Turning half-way: from the current level, again over n frames.
    reverb.SetBypass(false, true);
    reverb.SetBypass(true, false);
    std::vector<float> zeros(2400, 0.0f), out(2400);
    reverb.Tick(2400, zeros.data(), out.data());
    const float level = reverb.BypassRamp().current;
    EXPECT_NEAR(level, 0.5f, 1e-4f);
    reverb.SetBypass(false, false);
    EXPECT_EQ(reverb.BypassRamp().target, 0.0f);
    EXPECT_EQ(reverb.BypassRamp().step, -level / static_cast<float>(n));
    EXPECT_EQ(reverb.BypassRamp().remaining, n);

    // At once, mid-fade.
    reverb.SetBypass(true, true);
    EXPECT_EQ(reverb.BypassRamp().current, 1.0f);
    EXPECT_EQ(reverb.BypassRamp().remaining, 0u);
    EXPECT_TRUE(reverb.Enabled());
}

TEST(ConvolutionReverbControls, TheSameTargetMidFadeChangesNothingAndBeforeTheRateSettersApplyAtOnce)
{
    ConvolutionReverb reverb(SchedulerPolicy::Nice, 100, ShortImpulse(), 48000, 256);
    reverb.SetDirectMix(0.25f);
    EXPECT_EQ(reverb.DryRamp().current, 0.25f) << "no rate yet: at once";
    reverb.SetReverbMix(0.75f);
    EXPECT_EQ(reverb.WetRamp().current, 0.75f);

    reverb.SetSampleRate(48000.0);
    reverb.SetDirectMix(1.0f);
    std::vector<float> zeros(1000, 0.0f), out(1000);
    reverb.Tick(1000, zeros.data(), out.data());
    const GainRamp midFade = reverb.DryRamp();
    reverb.SetDirectMix(1.0f);
    EXPECT_EQ(reverb.DryRamp().step, midFade.step);
    EXPECT_EQ(reverb.DryRamp().remaining, midFade.remaining);
    EXPECT_EQ(reverb.DryRamp().current, midFade.current);
}

TEST(ConvolutionReverbControls, NoUsableRateMakesEveryRampJump)
{
    for (double rate : {0.0, -48000.0, std::nan(""), std::numeric_limits<double>::infinity()})
    {
        ConvolutionReverb reverb(SchedulerPolicy::Nice, 100, ShortImpulse(), 48000, 256);
        reverb.SetSampleRate(rate);
        EXPECT_EQ(reverb.SampleRate(), 0.0) << rate;
        reverb.SetDirectMix(0.5f);
        reverb.SetReverbMix(0.25f);
        reverb.SetBypass(false, false);
        EXPECT_EQ(reverb.DryRamp().current, 0.5f) << rate;
        EXPECT_EQ(reverb.WetRamp().current, 0.25f) << rate;
        EXPECT_EQ(reverb.BypassRamp().current, 0.0f) << rate;
        const std::vector<float> x = TestInput(256, false, 2);
        std::vector<float> y(256);
        reverb.Tick(256, x.data(), y.data());
        for (float v : y)
            ASSERT_TRUE(std::isfinite(v)) << rate;
    }
}

// Switched off with tails: the input keeps passing, the reverberation rings
// out, and once it has the output is the input exactly.
TEST(ConvolutionReverbControls, OffWithTailsTheReverberationRingsOut)
{
    const std::vector<float> h = ShortImpulse();
    ConvolutionReverb reverb(SchedulerPolicy::Nice, h.size(), h, 48000, 256);
    reverb.SetBypass(true, true);
    reverb.SetDirectMix(0.0f);
    reverb.SetReverbMix(1.0f);
    reverb.SetSampleRate(48000.0);
    reverb.SetReverbMix(1.0f);
    const std::vector<float> x = TestInput(30000, false, 3);
    std::vector<float> y(x.size());
    reverb.Tick(10000, x.data(), y.data());  // the wet fade-in has settled
    reverb.SetBypass(false, false);
    reverb.Tick(20000, x.data() + 10000, y.data() + 10000);
    const size_t fadeEnd = 10000 + 4800;
    // The convolution's input fades with the bypass gain; its last non-zero
    // sample is just before the fade's end, so its echo lasts the impulse's length.
    EXPECT_NE(y[fadeEnd + 50], x[fadeEnd + 50]) << "still ringing";
    for (size_t i = fadeEnd + h.size(); i < y.size(); ++i)
        ASSERT_EQ(y[i], x[i]) << i;
}

// Switched off without tails: the convolution's input is 0 from the next
// frame, and after the fade the output is the input exactly.
TEST(ConvolutionReverbControls, OffWithoutTailsSilencesTheConvolutionAtOnce)
{
    const std::vector<float> h = ShortImpulse();
    ConvolutionReverb reverb(SchedulerPolicy::Nice, h.size(), h, 48000, 256);
    SetWetOnly(reverb);
    reverb.SetTails(false);
    const std::vector<float> x = TestInput(20000, false, 4);
    std::vector<float> y(x.size());
    const size_t off = 5000, on = 5000 + 4800 + 500;
    reverb.Tick(off, x.data(), y.data());
    reverb.SetSampleRate(48000.0);  // ramps at the host rate; the dry and wet gains jump to 0
    reverb.SetReverbMix(1.0f);
    reverb.SetBypass(false, false);
    reverb.Tick(on - off, x.data() + off, y.data() + off);
    for (size_t i = off + 4800; i < on; ++i)
        ASSERT_EQ(y[i], x[i]) << i;

    // Back on at once: what the engine heard since `off` was silence.
    reverb.SetBypass(true, true);
    reverb.Tick(x.size() - on, x.data() + on, y.data() + on);
    std::vector<float> heard = x;
    std::fill(heard.begin() + off, heard.begin() + on, 0.0f);
    const std::vector<double> reference = DirectConvolution(h, heard);
    // (The wet gain, back to 0 at SetSampleRate, has faded in to 1 by then.)
    double worst = 0.0;
    for (size_t i = on; i < y.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(y[i]) - reference[i]));
    EXPECT_LE(worst, 1e-5 * SumOfMagnitudes(h));
}

TEST(ConvolutionReverbControls, AnEmptyBlockDoesNothing)
{
    ConvolutionReverb reverb(SchedulerPolicy::Nice, 100, ShortImpulse(), 48000, 256);
    SetWetOnly(reverb);
    float x = 1.0f, y = NAN;
    reverb.Tick(0, &x, &y);
    EXPECT_TRUE(std::isnan(y));
    EXPECT_EQ(reverb.Engine().AudioWaitCount(), 0u);
}

// Input that is not a finite number reaches neither the engine nor the output.
TEST(ConvolutionReverbControls, NonFiniteInputCountsAsSilence)
{
    const std::vector<float> h = ShortImpulse();
    ConvolutionReverb reverb(SchedulerPolicy::Nice, h.size(), h, h, 48000, 256);
    SetWetOnly(reverb);
    reverb.SetDirectMix(1.0f);
    std::vector<float> left = TestInput(1000, false, 5), right = TestInput(1000, false, 6);
    std::vector<float> expectedLeft = left;
    left[10] = NAN;
    right[20] = INFINITY;
    left[30] = -INFINITY;
    expectedLeft[10] = expectedLeft[30] = 0.0f;
    std::vector<float> outLeft(1000), outRight(1000);
    reverb.Tick(1000, left.data(), right.data(), outLeft.data(), outRight.data());
    std::vector<double> reference = DirectConvolution(h, expectedLeft);
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] += expectedLeft[i];
    EXPECT_LE(MaxError(outLeft, reference), 1e-5 * SumOfMagnitudes(h));
    for (float v : outRight)
        ASSERT_TRUE(std::isfinite(v));
}

// The bad-input table: each refused or mended as stated, and the owner can go
// on (here: build the next reverb).
TEST(ConvolutionReverbControls, BadInput)
{
    const size_t threadsBefore = TaskCount();
    {
        // No impulse at all: the dry signal alone.
        ConvolutionReverb reverb(SchedulerPolicy::Nice, 0, {}, 48000, 256);
        reverb.SetBypass(true, true);
        reverb.SetDirectMix(0.5f);
        const std::vector<float> x = TestInput(300, false, 7);
        std::vector<float> y(300);
        reverb.Tick(300, x.data(), y.data());
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(y[i], 0.5f * x[i]);
    }
    {
        // An impulse shorter than the size: the missing taps are zero.
        const std::vector<float> h = DecayingNoise(50, 8);
        ConvolutionReverb reverb(SchedulerPolicy::Nice, 120, h, 48000, 256);
        SetWetOnly(reverb);
        EXPECT_EQ(reverb.Engine().HeadLength(), 120u);
        const std::vector<float> x = TestInput(500, false, 9);
        const std::vector<float> y = RunMono(reverb, x, RandomBlocks(500, 64, 10), false);
        EXPECT_LE(MaxError(y, DirectConvolution(h, x)), 1e-5 * SumOfMagnitudes(h));
    }
    for (float bad : {NAN, INFINITY, -INFINITY})
    {
        std::vector<float> h = DecayingNoise(48000, 11);
        h[30000] = bad;
        EXPECT_THROW(ConvolutionReverb(SchedulerPolicy::Nice, h.size(), h, 48000, 256), std::invalid_argument);
        EXPECT_THROW(ConvolutionReverb(SchedulerPolicy::Nice, h.size(), DecayingNoise(48000, 12), h, 48000, 256),
                     std::invalid_argument);
        EXPECT_EQ(TaskCount(), threadsBefore) << "refused before any thread starts";
    }
    // A non-finite sample beyond the size is not part of the impulse.
    std::vector<float> h = DecayingNoise(100, 13);
    h.push_back(NAN);
    EXPECT_NO_THROW(ConvolutionReverb(SchedulerPolicy::Nice, 100, h, 48000, 256));
}

}  // namespace
