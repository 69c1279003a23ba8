// The bucket-brigade chorus model: its oscillator against the clock formula,
// the LFO rate, the delay sweep the clock gives at every host rate, the
// reconstruction filter's response, a reference model that sums the last 1024
// clock periods afresh every sample, and stability at every host rate and
// setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <deque>
#include <vector>

#include "dsp/ChebyshevDownsamplingFilter.h"
#include "dsp/FilterPrototypes.h"
#include "dsp/LowPassFilter.h"
#include "plugins/effects/bbd/Ce2Chorus.h"
#include "plugins/effects/bbd/tests/LfoPeriod.h"
#include "testsupport/Signals.h"

namespace vorn::bbd::test {
namespace {

using vorn::test::Noise;

constexpr double kRates[] = {22050, 32000, 44100, 48000, 96000, 192000};

// The oscillator's control-to-frequency law: (v + 4.5) x 45511.113 Hz.
constexpr double kHzPerUnit = 45511.113;

// What the 76 Hz smoother passes of a slow LFO: its prototype's DC gain (-0.2 dB).
constexpr double kSmootherDcGain = kLowPassPrototype.b0 / kLowPassPrototype.a0;

double DelayForControl(double v)
{
    return 1024.0 / ((v + 4.5) * kHzPerUnit);
}

double Db(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

TEST(Ce2Chorus, ClockFollowsItsControlLawAndHoldsAtItsLimits)
{
    struct Case
    {
        float v;
        double hz;
    };
    const Case cases[] = {{0.0f, 204800.0},          {-2.0f, 2.5 * kHzPerUnit}, {2.0f, 6.5 * kHzPerUnit},
                          {-4.4f, 0.1 * kHzPerUnit}, {5.5f, 10.0 * kHzPerUnit}, {-9.0f, 4551.1113},
                          {100.0f, 455111.125}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.v);
        EXPECT_NEAR(Ce2Chorus::ClockFrequency(c.v), c.hz, 1e-6 * c.hz);
        // The period is the frequency's reciprocal.
        EXPECT_NEAR(Ce2Chorus::ClockPeriod(c.v) * Ce2Chorus::ClockFrequency(c.v), 1.0, 1e-6);
    }
}

// After Clear the delay is 5 ms exactly (1024 stages of 0.005 / 1024 s), the
// LFO at 0 and rising.
TEST(Ce2Chorus, ClearGivesFiveMillisecondsAndARisingLfoFromZero)
{
    Ce2Chorus chorus(48000);
    chorus.SetDepth(1.0f);
    for (float x : Noise(10000, 0.5f))
        chorus.Tick(x);
    EXPECT_GT(std::abs(chorus.DelaySeconds() - 0.005), 1e-5);
    chorus.Clear();
    EXPECT_EQ(chorus.DelaySeconds(), 1024.0 * static_cast<double>(static_cast<float>(0.005 / 1024)));
    EXPECT_NEAR(chorus.DelaySeconds(), 0.005, 2e-10);
    for (float p : chorus.Clock().Periods())
        ASSERT_EQ(p, static_cast<float>(0.005 / 1024));
    EXPECT_EQ(chorus.LfoOutput(), 0.0f);
    chorus.Tick(0.0f);
    EXPECT_GT(chorus.LfoOutput(), 0.0f);
}

// The triangle's period from its rising zero crossings: 1 / (0.1 (1 - rate) +
// 3.25 rate) s at the lowest and highest host rates, within the 0.1 % the
// LFO's float steps round away (0.05 % at 192 kHz and 0.9 Hz).
TEST(Ce2Chorus, LfoFrequencyRunsFromATenthOfAHertzToThreeAndAQuarter)
{
    for (double fs : {22050.0, 192000.0})
    {
        for (float rate : {0.25f, 1.0f})
        {
            SCOPED_TRACE(::testing::Message() << fs << " Hz, rate " << rate);
            Ce2Chorus chorus(fs);
            chorus.SetRate(rate);
            const double hz = 0.1 * (1.0 - rate) + 3.25 * rate;
            const double period = LfoPeriodInSamples(chorus, static_cast<std::size_t>(4.5 * fs / hz));
            EXPECT_NEAR(period, fs / hz, 1e-3 * fs / hz);
        }
    }
    // Rate 0, whose 10 s period is too long to wait for: the increment.
    Ce2Chorus chorus(48000);
    chorus.SetRate(0.0f);
    EXPECT_FLOAT_EQ(chorus.LfoIncrement(), static_cast<float>(0.4 / 48000));
}

// Depth 1 at rate 0 (a 10 s triangle) over 8 s, and depth 0: the delay swings
// between the clock law's values for v = -+ 2 x the smoother's gain (3.49 to
// 8.84 ms), and about 5 ms -+ 0.1 ms at depth 0, the same at every host rate.
// The delay is the average period over the last 1024 ticks, which rounds the
// triangle's corners by up to 6 us.
TEST(Ce2Chorus, DelaySweepIsTheClockLawOverTheDepthAtEveryRate)
{
    struct Case
    {
        float depth;
        double amount;
    };
    for (const Case c : {Case{1.0f, 2.0}, Case{0.0f, 0.1}})
    {
        const double shortest = DelayForControl(c.amount * kSmootherDcGain);
        const double longest = DelayForControl(-c.amount * kSmootherDcGain);
        for (double fs : kRates)
        {
            SCOPED_TRACE(::testing::Message() << fs << " Hz, depth " << c.depth);
            Ce2Chorus chorus(fs);
            chorus.SetRate(0.0f);
            chorus.SetDepth(c.depth);
            EXPECT_FLOAT_EQ(chorus.DepthAmount(), static_cast<float>(c.amount));
            double lo = 1.0, hi = 0.0;
            for (std::size_t n = 0; n < static_cast<std::size_t>(8.0 * fs); ++n)
            {
                chorus.Tick(0.0f);
                lo = std::min(lo, static_cast<double>(chorus.DelaySeconds()));
                hi = std::max(hi, static_cast<double>(chorus.DelaySeconds()));
            }
            EXPECT_NEAR(lo, shortest, 1e-5);
            EXPECT_NEAR(hi, longest, 1e-5);
        }
    }
    EXPECT_NEAR(DelayForControl(2.0 * kSmootherDcGain), 3.486e-3, 1e-6);
    EXPECT_NEAR(DelayForControl(-2.0 * kSmootherDcGain), 8.839e-3, 1e-6);
}

// The reconstruction low-pass: 0.5 dB ripple to 5 kHz, at least 25 dB down at
// 20 kHz (or at Nyquist when that is lower), every pole inside the unit circle.
TEST(Ce2Chorus, ReconstructionFilterMeetsItsDesignAtEveryRate)
{
    for (double fs : kRates)
    {
        SCOPED_TRACE(fs);
        Ce2Chorus chorus(fs);
        const ChebyshevDownsamplingFilter& f = chorus.Reconstruction();
        for (double hz : {100.0, 1000.0, 3000.0, 5000.0})
            EXPECT_GE(Db(std::abs(f.response(hz / fs))), -0.5 - 1e-9) << hz;
        EXPECT_LE(Db(std::abs(f.response(std::min(20000.0, fs / 2) / fs))), -25.0);
        for (int i = 0; i < f.getNumStages(); ++i)
            EXPECT_LT(f[i].maxPoleRadius(), 1.0);
    }
}

// The same chorus written the plain way: the delay is the sum of the last
// 1024 clock periods, added up afresh every sample, and the input is kept in
// a plain history.
class ReferenceChorus
{
public:
    explicit ReferenceChorus(double fs) : fs_(fs), periods_(1024, 0.005 / 1024)
    {
        smoother_.SetSampleRate(static_cast<float>(fs));
        smoother_.SetCutoffFrequency(76.0f);
        reconstruction_.Design(fs, 0.5, 5000, -25, 20000);
    }

    float Tick(float x, float rate, float depth)
    {
        // The LFO accumulates in float as the model's does.
        lfo_ += static_cast<float>(static_cast<float>(0.1 * (1.0 - rate) + 3.25 * rate) * 4.0 / fs_);
        if (lfo_ >= 1.0f)
        {
            direction_ = -direction_;
            lfo_ -= 2.0f;
        }
        const float amount = 0.1f * (1.0f - depth) + 2.0f * depth;
        const float v = static_cast<float>(smoother_.Tick(static_cast<double>(lfo_ * direction_))) * amount;
        // The oscillator as the model's law gives it (checked above).
        const double ticks = static_cast<double>(Ce2Chorus::ClockFrequency(v)) / fs_ + fraction_;
        fraction_ = ticks - std::floor(ticks);
        for (int t = 0; t < static_cast<int>(ticks); ++t)
        {
            periods_.pop_front();
            periods_.push_back(Ce2Chorus::ClockPeriod(v));
        }
        double delay = 0.0;
        for (double p : periods_)
            delay += p;
        const double m = delay * fs_;
        const auto whole = static_cast<std::size_t>(m);
        const double frac = m - static_cast<double>(whole);
        const auto at = [&](std::size_t back) {
            return back < history_.size() ? history_[history_.size() - 1 - back] : 0.0;
        };
        const auto read = static_cast<float>(at(whole) * (1.0 - frac) + at(whole + 1) * frac);
        history_.push_back(x);
        const double w = reconstruction_.filter(static_cast<double>(read));
        return static_cast<float>((x + w) * 0.5);
    }

private:
    double fs_;
    std::deque<double> periods_;
    std::vector<double> history_;
    double fraction_ = 0.0;
    float lfo_ = 0.0f;
    float direction_ = 1.0f;
    LowPassFilter smoother_;
    ChebyshevDownsamplingFilter reconstruction_;
};

TEST(Ce2Chorus, MatchesAReferenceThatSumsTheLastPeriodsEverySample)
{
    for (double fs : {44100.0, 96000.0})
    {
        SCOPED_TRACE(fs);
        Ce2Chorus chorus(fs);
        chorus.SetRate(1.0f);
        chorus.SetDepth(1.0f);
        ReferenceChorus reference(fs);
        const std::vector<float> in = Noise(static_cast<std::size_t>(0.6 * fs), 0.9f, 3);
        double worst = 0.0;
        for (float x : in)
            worst = std::max(worst, std::abs(static_cast<double>(chorus.Tick(x) - reference.Tick(x, 1.0f, 1.0f))));
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(Ce2Chorus, MonoIsTheLeftOfStereoAndTheRightTheDifference)
{
    Ce2Chorus mono(48000), stereo(48000);
    for (float x : Noise(20000, 0.7f, 9))
    {
        float l, r;
        stereo.Tick(x, &l, &r);
        ASSERT_EQ(mono.Tick(x), l);
        // l + r gives x back, up to float rounding of the halves.
        ASSERT_NEAR(l + r, x, 1e-6f);
    }
}

// 10 s of full-scale noise at each host rate with rate and depth at their
// ends: finite and below 20; an impulse dies away below -120 dB within 2 s.
TEST(Ce2Chorus, StableAtEveryRateAndSetting)
{
    for (double fs : kRates)
    {
        for (float rate : {0.0f, 1.0f})
        {
            for (float depth : {0.0f, 1.0f})
            {
                SCOPED_TRACE(::testing::Message() << fs << " Hz, rate " << rate << ", depth " << depth);
                Ce2Chorus chorus(fs);
                chorus.SetRate(rate);
                chorus.SetDepth(depth);
                const std::vector<float> noise = Noise(static_cast<std::size_t>(10 * fs), 1.0f, 21);
                float peak = 0.0f;
                for (float x : noise)
                {
                    float l, r;
                    chorus.Tick(x, &l, &r);
                    peak = std::max({peak, std::abs(l), std::abs(r)});
                }
                EXPECT_TRUE(std::isfinite(peak));
                EXPECT_LT(peak, 20.0f);

                chorus.Reset();
                std::size_t last = 0;
                for (std::size_t n = 0; n < static_cast<std::size_t>(3 * fs); ++n)
                {
                    float l, r;
                    chorus.Tick(n == 0 ? 1.0f : 0.0f, &l, &r);
                    // l - r is the delayed, filtered impulse alone.
                    if (std::abs(l - r) > 1e-6f)
                        last = n;
                }
                EXPECT_LT(static_cast<double>(last) / fs, 2.0);
            }
        }
    }
}

}  // namespace
}  // namespace vorn::bbd::test
