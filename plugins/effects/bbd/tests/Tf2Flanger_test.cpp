// The bucket-brigade flanger model: the clock period against its law (the
// delays at the ends of manual and depth), the LFO period, the sweep the
// clock gives at every host rate, the filters' responses, the clamp on the
// wet signal at full resonance, and stability at every host rate and setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "dsp/FilterPrototypes.h"
#include "plugins/effects/bbd/Tf2Flanger.h"
#include "plugins/effects/bbd/tests/LfoPeriod.h"
#include "testsupport/Signals.h"

namespace vorn::bbd::test {
namespace {

using vorn::test::Noise;
using vorn::test::Sine;

constexpr double kRates[] = {22050, 32000, 44100, 48000, 96000, 192000};

// What the 45 Hz smoother passes of a slow LFO: its prototype's DC gain (-0.2 dB).
constexpr double kSmootherDcGain = kLowPassPrototype.b0 / kLowPassPrototype.a0;

double Delay(double s, float manual, float depth)
{
    return 1024.0 * Tf2Flanger::ClockPeriod(s, manual, depth);
}

double Db(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

// Depth 0: a fixed delay from 2.048 ms (manual 0) to 25.6 ms (manual 1).
// Depth 1: 11.53 to 19.53 ms over the LFO, whatever the manual. In between,
// a linear blend of the two.
TEST(Tf2Flanger, ClockPeriodFollowsManualDepthAndLfo)
{
    for (double s : {-1.0, 0.0, 1.0})
    {
        EXPECT_NEAR(Delay(s, 0.0f, 0.0f), 2.048e-3, 1e-8);
        EXPECT_NEAR(Delay(s, 1.0f, 0.0f), 25.6e-3, 1e-8);
    }
    for (float manual : {0.0f, 0.4f, 1.0f})
    {
        EXPECT_NEAR(Delay(-1.0, manual, 1.0f), 11.53e-3, 0.01e-3);
        EXPECT_NEAR(Delay(1.0, manual, 1.0f), 19.53e-3, 0.01e-3);
    }
    for (double s : {-1.0, 0.3})
        EXPECT_NEAR(Delay(s, 0.6f, 0.25f), 0.75 * Delay(s, 0.6f, 0.0f) + 0.25 * Delay(s, 0.6f, 1.0f), 1e-8);
}

// Clear fills every stage with the period for the LFO's centre at the current
// manual and depth, and restarts the LFO at 0, rising.
TEST(Tf2Flanger, ClearStartsFromTheCentreOfTheSweep)
{
    Tf2Flanger flanger(48000);
    flanger.SetManual(0.3f);
    flanger.SetDepth(0.7f);
    for (float x : Noise(5000, 0.5f))
        flanger.Tick(x);
    flanger.Clear();
    const auto period = static_cast<float>(Tf2Flanger::ClockPeriod(0.0, 0.3f, 0.7f));
    for (float p : flanger.Clock().Periods())
        ASSERT_EQ(p, period);
    EXPECT_EQ(flanger.DelaySeconds(), 1024.0 * static_cast<double>(period));
    EXPECT_EQ(flanger.LfoOutput(), 0.0f);
    flanger.Tick(0.0f);
    EXPECT_GT(flanger.LfoOutput(), 0.0f);
}

// The triangle's period from its rising zero crossings: 0.083 s at rate 1, and
// (rate 0.083 + (1 - rate) 11.22) s in general, within the 0.1 % the LFO's
// float steps round away.
TEST(Tf2Flanger, LfoPeriodRunsFromElevenSecondsToAFastWobble)
{
    for (double fs : {22050.0, 192000.0})
    {
        for (float rate : {0.9f, 1.0f})
        {
            SCOPED_TRACE(::testing::Message() << fs << " Hz, rate " << rate);
            Tf2Flanger flanger(fs);
            flanger.SetRate(rate);
            const double seconds = rate * 0.083 + (1.0 - rate) * 11.22;
            const double period = LfoPeriodInSamples(flanger, static_cast<std::size_t>(4.5 * seconds * fs));
            EXPECT_NEAR(period, seconds * fs, 1e-3 * seconds * fs);
        }
    }
    Tf2Flanger flanger(48000);
    flanger.SetRate(0.0f);
    EXPECT_FLOAT_EQ(flanger.LfoIncrement(), static_cast<float>(4.0 / (11.22 * 48000)));
}

// At every host rate: depth 0 holds the delay at the manual's value; depth 1
// at rate 0 (an 11.22 s triangle) over 9 s sweeps it between the law's values
// for s = -+ the smoother's gain.
TEST(Tf2Flanger, DelayIsTheClockLawAtEveryRate)
{
    for (double fs : kRates)
    {
        SCOPED_TRACE(fs);
        for (float manual : {0.0f, 1.0f})
        {
            Tf2Flanger flanger(fs);
            flanger.SetDepth(0.0f);
            flanger.SetManual(manual);
            flanger.SetRate(1.0f);
            flanger.Clear();
            for (float x : Noise(static_cast<std::size_t>(0.2 * fs), 0.5f))
            {
                flanger.Tick(x);
                ASSERT_NEAR(flanger.DelaySeconds(), manual == 0.0f ? 2.048e-3 : 25.6e-3, 1e-8);
            }
        }
        Tf2Flanger flanger(fs);
        flanger.SetDepth(1.0f);
        flanger.SetRate(0.0f);
        double lo = 1.0, hi = 0.0;
        for (std::size_t n = 0; n < static_cast<std::size_t>(9.0 * fs); ++n)
        {
            flanger.Tick(0.0f);
            lo = std::min(lo, flanger.DelaySeconds());
            hi = std::max(hi, flanger.DelaySeconds());
        }
        EXPECT_NEAR(lo, Delay(-kSmootherDcGain, 0.5f, 1.0f), 3e-5);
        EXPECT_NEAR(hi, Delay(kSmootherDcGain, 0.5f, 1.0f), 3e-5);
    }
}

// The reconstruction low-pass passes up to 20 kHz (or just below Nyquist at
// low rates) within its 0.5 dB ripple and is 25 dB down at 22.05 kHz where
// that is below Nyquist, with every pole inside the unit circle. The emphasis
// lifts the treble by 15 dB and the de-emphasis lowers it as much; the
// feedback high-pass is 3 dB down at 70 Hz.
TEST(Tf2Flanger, FiltersMeetTheirDesignsAtEveryRate)
{
    for (double fs : kRates)
    {
        SCOPED_TRACE(fs);
        Tf2Flanger flanger(fs);
        const ChebyshevDownsamplingFilter& f = flanger.Reconstruction();
        const double top = std::min(20000.0, 0.49 * fs);
        for (double hz : {100.0, 5000.0, top})
            EXPECT_GE(Db(std::abs(f.response(hz / fs))), -0.5 - 1e-9) << hz;
        if (22050.0 < fs / 2)
        {
            EXPECT_LE(Db(std::abs(f.response(22050.0 / fs))), -25.0);
        }
        for (int i = 0; i < f.getNumStages(); ++i)
            EXPECT_LT(f[i].maxPoleRadius(), 1.0);

        EXPECT_NEAR(Db(flanger.Emphasis().GetFrequencyResponse(20.0f)), 0.0, 0.05);
        EXPECT_NEAR(Db(flanger.Emphasis().GetFrequencyResponse(10000.0f)), 15.0, 1.0);
        EXPECT_NEAR(Db(flanger.DeEmphasis().GetFrequencyResponse(20.0f)), 0.0, 0.05);
        EXPECT_NEAR(Db(flanger.DeEmphasis().GetFrequencyResponse(10000.0f)), -15.0, 1.0);
        EXPECT_NEAR(Db(flanger.FeedbackHighPass().GetFrequencyResponse(70.0f)), -2.96, 0.05);
        EXPECT_NEAR(Db(flanger.FeedbackHighPass().GetFrequencyResponse(5000.0f)), -0.2, 0.05);
    }
}

TEST(Tf2Flanger, MonoIsTheLeftOfStereo)
{
    Tf2Flanger mono(48000), stereo(48000);
    for (float x : Noise(20000, 0.7f, 9))
    {
        float l, r;
        stereo.Tick(x, &l, &r);
        ASSERT_EQ(mono.Tick(x), l);
    }
}

// Full resonance with a sine of amplitude 10: the wet signal stays within -+1
// and the outputs below 20, at every host rate.
TEST(Tf2Flanger, WetSignalIsClampedAtFullResonance)
{
    for (double fs : kRates)
    {
        SCOPED_TRACE(fs);
        Tf2Flanger flanger(fs);
        flanger.SetRes(1.0f);
        flanger.SetDepth(1.0f);
        flanger.SetRate(1.0f);
        float peak = 0.0f, wet = 0.0f;
        for (float x : Sine(440.0, fs, static_cast<std::size_t>(10 * fs), 10.0))
        {
            float l, r;
            flanger.Tick(x, &l, &r);
            peak = std::max({peak, std::abs(l), std::abs(r)});
            wet = std::max(wet, std::abs(flanger.LastWet()));
        }
        EXPECT_TRUE(std::isfinite(peak));
        EXPECT_LT(peak, 20.0f);
        EXPECT_LE(wet, 1.0f);
        EXPECT_GT(wet, 0.99f);  // the clamp was reached
    }
}

// 10 s of full-scale noise at each host rate with every control at an end of
// its range: finite and below 20. At resonance 0.5 or less an impulse dies away
// below -120 dB within 2 s.
TEST(Tf2Flanger, StableAtEveryRateAndSetting)
{
    for (double fs : kRates)
    {
        const std::vector<float> noise = Noise(static_cast<std::size_t>(10 * fs), 1.0f, 21);
        for (int corner = 0; corner < 16; ++corner)
        {
            const float manual = corner & 1 ? 1.0f : 0.0f;
            const float depth = corner & 2 ? 1.0f : 0.0f;
            const float rate = corner & 4 ? 1.0f : 0.0f;
            const float resonance = corner & 8 ? 1.0f : 0.0f;
            SCOPED_TRACE(::testing::Message() << fs << " Hz, manual " << manual << ", depth " << depth << ", rate "
                                              << rate << ", resonance " << resonance);
            Tf2Flanger flanger(fs);
            flanger.SetManual(manual);
            flanger.SetDepth(depth);
            flanger.SetRate(rate);
            flanger.SetRes(resonance);
            flanger.Clear();
            float peak = 0.0f;
            for (float x : noise)
            {
                float l, r;
                flanger.Tick(x, &l, &r);
                peak = std::max({peak, std::abs(l), std::abs(r)});
            }
            EXPECT_TRUE(std::isfinite(peak));
            EXPECT_LT(peak, 20.0f);

            flanger.SetRes(std::min(resonance, 0.5f));
            flanger.Reset();
            std::size_t last = 0;
            for (std::size_t n = 0; n < static_cast<std::size_t>(3 * fs); ++n)
            {
                float l, r;
                flanger.Tick(n == 0 ? 1.0f : 0.0f, &l, &r);
                if (std::max(std::abs(l), std::abs(r)) > 1e-6f)
                    last = n;
            }
            EXPECT_LT(static_cast<double>(last) / fs, 2.0);
        }
    }
}

}  // namespace
}  // namespace vorn::bbd::test
