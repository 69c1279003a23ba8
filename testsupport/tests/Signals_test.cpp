// The shared test signals: the sine fit recovers what Sine made, noise has the
// level of a uniform distribution, and a plucked note sounds at its pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "testsupport/Signals.h"
#include "testsupport/SineFit.h"

namespace vorn::test {
namespace {

TEST(Signals, SineFitRecoversAmplitudeDespiteOffsetAndPhase)
{
    const double rate = 48000;
    std::vector<float> y = Sine(997.0, rate, 9600, 0.25);
    EXPECT_NEAR(FittedSineGain(y, 997.0, rate, 0, 0.25), 1.0, 1e-6);
    // A cosine of the same frequency at another level, plus an offset.
    for (std::size_t n = 0; n < y.size(); ++n)
        y[n] = static_cast<float>(0.1 * std::cos(2 * M_PI * 997.0 * n / rate) + 0.3);
    // The offset goes into the fit's constant term and the cosine into its second coefficient, so
    // the gain is 0.1 / 0.25 = 0.4, still relative to the reference amplitude passed in.
    EXPECT_NEAR(FittedSineGain(y, 997.0, rate, 100, 0.25), 0.4, 1e-6);
    EXPECT_NEAR(ToDb(FromDb(-6.0)), -6.0, 1e-12);
    EXPECT_NEAR(ToDb(0.5), -6.0206, 1e-4);
}

TEST(Signals, NoiseIsUniformAndRepeatable)
{
    const std::vector<float> a = Noise(100000, 0.5f, 7);
    EXPECT_EQ(a, Noise(100000, 0.5f, 7));
    EXPECT_NE(a, Noise(100000, 0.5f, 8));
    const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    // The lower bound can be reached, the upper one cannot, hence GE here and LT below.
    EXPECT_GE(*lo, -0.5f);
    EXPECT_LT(*hi, 0.5f);
    const double mean = std::accumulate(a.begin(), a.end(), 0.0) / a.size();
    double power = 0;
    for (float x : a)
        power += (x - mean) * (x - mean);
    // The mean of 100000 such samples has a standard error of about 0.2887 / 316 = 0.0009, so the
    // tolerance is over five of them.
    EXPECT_NEAR(mean, 0.0, 0.005);
    EXPECT_NEAR(std::sqrt(power / a.size()), 0.5 / std::sqrt(3.0), 0.002);  // uniform: amplitude / sqrt(3)
}

// The fundamental from the autocorrelation's first peak, with parabolic interpolation.
double Fundamental(const std::vector<float>& x, double rate, double expectHz)
{
    auto r = [&](std::size_t lag) {
        double s = 0;
        for (std::size_t n = 0; n + lag < x.size(); ++n)
            s += static_cast<double>(x[n]) * x[n + lag];
        return s;
    };
    const auto guess = static_cast<std::size_t>(rate / expectHz);
    std::size_t best = guess;
    // Staying within about 10% of the expected period keeps out lag 0, where the correlation is
    // largest, and multiples of the period. For 440 Hz at 48000 the guess is 109 and the lags run
    // from 98 to 120.
    for (std::size_t lag = guess * 9 / 10; lag <= guess * 11 / 10 + 1; ++lag)
        if (r(lag) > r(best))
            best = lag;
    // The vertex of the parabola through the three points gives the fraction of a sample: equal
    // neighbours shift nothing, a larger right neighbour lengthens the period. Whole lags alone
    // would be too coarse, as one sample in 109 is about 16 cents.
    const double a = r(best - 1), b = r(best), c = r(best + 1);
    return rate / (static_cast<double>(best) + 0.5 * (a - c) / (a - 2 * b + c));
}

TEST(Signals, PluckedNoteSoundsAtItsPitchAndDecays)
{
    for (double rate : {44100.0, 48000.0})
        for (double f : {82.41, 110.0, 196.0, 440.0, 1318.5})
        {
            SCOPED_TRACE(::testing::Message() << f << " Hz at " << rate);
            const std::vector<float> note = PluckedNote(f, rate, static_cast<std::size_t>(rate), 0.3f);
            float peak = 0;
            for (float x : note)
                peak = std::max(peak, std::fabs(x));
            EXPECT_FLOAT_EQ(peak, 0.3f);
            // The pitch is taken from the first 0.2 s, while the note is still strong.
            const std::vector<float> start(note.begin(), note.begin() + static_cast<std::size_t>(0.2 * rate));
            const double cents = 1200.0 * std::log2(Fundamental(start, rate, f) / f);
            // Three cents at 440 Hz is about 0.76 Hz.
            EXPECT_NEAR(cents, 0.0, 3.0);
            auto rms = [&](std::size_t from, std::size_t n) {
                double s = 0;
                for (std::size_t i = from; i < from + n; ++i)
                    s += note[i] * note[i];
                return std::sqrt(s / n);
            };
            const auto tenth = static_cast<std::size_t>(0.1 * rate);
            // 60 dB over 2.5 s is 24 dB per second, so windows 0.9 s apart differ by about 21.6 dB
            // from the loss factor alone; the limit leaves room.
            EXPECT_LT(ToDb(rms(note.size() - tenth, tenth) / rms(0, tenth)), -12.0);  // 1 s of a 2.5 s decay
        }
    // 48000 / 20000 = 2.4 samples per period, below the 2.6 that PluckedNote demands.
    EXPECT_THROW(PluckedNote(20000.0, 48000.0, 100), std::invalid_argument);
    EXPECT_THROW(PluckedNote(0.0, 48000.0, 100), std::invalid_argument);
}

TEST(Signals, PluckedClipPeaksAtMinusSixDecibelsAndRepeats)
{
    // At 0.6 s a beat, 2 s covers 3.3 beats: the first chord and part of the second, not the
    // single-note line from beat 8.
    const std::vector<float> clip = PluckedClip(2.0, 48000.0);
    ASSERT_EQ(clip.size(), 96000u);
    float peak = 0;
    for (float x : clip)
        peak = std::max(peak, std::fabs(x));
    EXPECT_FLOAT_EQ(peak, 0.5f);
    EXPECT_EQ(clip, PluckedClip(2.0, 48000.0));
}

}  // namespace
}  // namespace vorn::test
