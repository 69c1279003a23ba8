// The parametric equaliser's chain without a host: the peaking section's
// gain at its centre and its magnitude against the design formula, a sine
// through it against the same, unity at 0 dB, stability when the centre
// lies beyond Nyquist, and the chain's response as the product of its six
// sections.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "plugins/effects/equalisers/ParametricEq.h"

namespace vorn::effects::test {
namespace {

// The peaking section's magnitude from its design: bilinear-transformed
// resonance of gain A^2 at w0 with bandwidth set by Q.
double DesignMagnitude(double rate, double f0, double gainDb, double q, double f)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * M_PI * f0 / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / rate);
    const std::complex<double> num = (1.0 + alpha * a) - 2.0 * std::cos(w0) * z + (1.0 - alpha * a) * z * z;
    const std::complex<double> den = (1.0 + alpha / a) - 2.0 * std::cos(w0) * z + (1.0 - alpha / a) * z * z;
    return std::abs(num / den);
}

// Steady-state gain of a sine through channel `channel` of the section.
double SineGain(PeakingSection& s, int channel, double rate, double f)
{
    const int settle = static_cast<int>(rate / 2);
    const int measure = static_cast<int>(rate / 4);
    double in = 0.0, out = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const double x = std::sin(2.0 * M_PI * f * n / rate);
        const double y = s.Tick(channel, x);
        if (n >= settle)
        {
            in += x * x;
            out += y * y;
        }
    }
    return std::sqrt(out / in);
}

struct Band
{
    double rate, frequency, gainDb, q;
};
const Band kBands[] = {
    {48000, 1000, 12, 1}, {48000, 129, -15, 0.5}, {44100, 2500, 15, 3}, {96000, 7500, -6, 2}, {32000, 600, 3, 0.7},
};

TEST(PeakingSection, GainAtTheCentreIsTheDesignGain)
{
    for (const Band& b : kBands)
    {
        SCOPED_TRACE(::testing::Message() << b.frequency << " Hz, " << b.gainDb << " dB, Q " << b.q);
        PeakingSection s;
        s.SetSampleRate(b.rate);
        s.Design(b.rate, b.frequency, b.gainDb, b.q);
        EXPECT_NEAR(20.0 * std::log10(s.Magnitude(b.frequency)), b.gainDb, 1e-9);
        EXPECT_NEAR(20.0 * std::log10(SineGain(s, 0, b.rate, b.frequency)), b.gainDb, 0.01);
        EXPECT_NEAR(s.Bandwidth(), b.frequency / b.q, 1e-9);
        for (const double f : {50.0, 400.0, 3000.0, 12000.0})
            EXPECT_NEAR(s.Magnitude(f), DesignMagnitude(b.rate, b.frequency, b.gainDb, b.q, f), 1e-12) << f << " Hz";
    }
}

// Each channel keeps its own history: the right channel fed the same sine
// gives the same gain, and feeding it does not disturb the left.
TEST(PeakingSection, ChannelsKeepTheirOwnHistories)
{
    PeakingSection s;
    s.SetSampleRate(48000);
    s.Design(48000, 1000, 9, 1.5);
    PeakingSection left = s;
    std::vector<double> a, b;
    for (int n = 0; n < 2000; ++n)
    {
        const double x = std::sin(0.13 * n);
        a.push_back(s.Tick(0, x));
        s.Tick(1, std::cos(0.07 * n));
        b.push_back(left.Tick(0, x));
    }
    EXPECT_EQ(a, b);
}

TEST(PeakingSection, ZeroDecibelsPassesTheSignalUnchanged)
{
    PeakingSection s;
    s.SetSampleRate(48000);
    s.Design(48000, 1000, 0, 1);
    for (int n = 0; n < 1000; ++n)
    {
        const double x = std::sin(0.3 * n) + 0.25 * std::cos(0.011 * n);
        ASSERT_NEAR(s.Tick(0, x), x, 1e-12);
    }
}

// A centre at or beyond Nyquist (7.5 kHz at an 8 kHz rate) is kept just
// below it: the section stays stable and its output finite and bounded.
TEST(PeakingSection, ACentreBeyondNyquistStaysStable)
{
    for (const double rate : {8000.0, 11025.0, 15000.0})
    {
        PeakingSection s;
        s.SetSampleRate(rate);
        s.Design(rate, 7500, 15, 3);
        double largest = 0.0;
        for (int n = 0; n < 20000; ++n)
            largest = std::max(largest, std::fabs(s.Tick(0, (n % 2 ? 1.0 : -1.0) * 0.5)));
        EXPECT_TRUE(std::isfinite(largest)) << rate;
        EXPECT_LT(largest, 2 * 0.5 * std::pow(10.0, 15.0 / 20.0)) << rate;
    }
}

TEST(ParametricEq, ResponseIsTheProductOfTheSixSections)
{
    ParametricEq eq;
    eq.SetSampleRate(48000);
    eq.lowCut.SetCutoffFrequency(80.0f);
    eq.highCut.SetCutoffFrequency(9000.0f);
    eq.lowShelf.SetLowShelf(4.0f, 150.0f);
    eq.highShelf.SetHighShelf(-3.0f, 5000.0f);
    eq.band1.Design(48000, 700, 6, 1.2);
    eq.band2.Design(48000, 2500, -8, 2);
    for (const double f : {30.0, 100.0, 700.0, 2500.0, 10000.0})
    {
        const double product = eq.lowCut.GetFrequencyResponse(static_cast<float>(f)) *
                               eq.highCut.GetFrequencyResponse(static_cast<float>(f)) *
                               eq.lowShelf.GetFrequencyResponse(static_cast<float>(f)) *
                               eq.highShelf.GetFrequencyResponse(static_cast<float>(f)) *
                               DesignMagnitude(48000, 700, 6, 1.2, f) * DesignMagnitude(48000, 2500, -8, 2, f);
        EXPECT_NEAR(eq.GetFrequencyResponse(f), product, 1e-12 * product) << f << " Hz";
    }
}

}  // namespace
}  // namespace vorn::effects::test
