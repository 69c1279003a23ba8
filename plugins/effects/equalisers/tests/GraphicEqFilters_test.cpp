// The graphic equaliser's filter bank against its design: each band's
// magnitude, measured from its impulse response, equals the sixth-order
// Butterworth-type shelf mapped onto the band,
//   |H|^2 = (g^2 + g W^12) / (1 + g W^12),  W = (cos w0 - cos w) / (t sin w),
// at every rate; the figures a user reads off the bands at 48 kHz; unity gain
// as identity; the impulse response's decay; and the band edges kept below
// Nyquist at low rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "plugins/effects/equalisers/GraphicEqFilters.h"
#include "testsupport/Signals.h"

namespace vorn::holters_graphic_eq::test {
namespace {

constexpr double kPi = std::numbers::pi;

double Db(double gain)
{
    return 20.0 * std::log10(gain);
}

double Gain(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

// The impulse response of the whole bank, `frames` long.
std::vector<double> ImpulseResponse(GraphicEq& eq, std::size_t frames)
{
    eq.Clear();
    std::vector<double> h(frames);
    for (std::size_t n = 0; n < frames; ++n)
        h[n] = eq.Process(n == 0 ? 1.0 : 0.0);
    return h;
}

// |H| at `hz` from an impulse response.
double MagnitudeAt(const std::vector<double>& h, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * kPi * hz / rate);
    std::complex<double> phasor = 1.0;
    for (std::size_t n = 0; n < h.size(); ++n)
    {
        sum += h[n] * phasor;
        phasor *= step;
    }
    return std::abs(sum);
}

// The design: the shelf mapped onto the band's warped frequency axis.
double DesignMagnitude(const ShelvingBandFilter& band, double hz, double rate)
{
    const double g = band.Gain();
    const double w = 2.0 * kPi * hz / rate;
    const double W = (std::cos(band.Centre()) - std::cos(w)) / (band.T() * std::sin(w));
    const double w12 = std::pow(W, 12.0);
    return std::sqrt((g * g + g * w12) / (1.0 + g * w12));
}

// Band i alone at `dB`, the others at unity.
GraphicEq BankWithBand(double rate, int band, double dB)
{
    GraphicEq eq(rate, 7, 100.0, 2.0);
    eq.Band(band).SetGain(Gain(dB));
    return eq;
}

std::vector<double> TestFrequencies(double rate)
{
    std::vector<double> f;
    for (double hz = 25.0; hz < 0.49 * rate; hz *= 1.17)
        f.push_back(hz);
    return f;
}

TEST(GraphicEqFilters, EveryBandFollowsItsDesignAtEveryRate)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 32000.0})
    {
        for (int band = 0; band < 7; ++band)
        {
            for (double dB : {12.0, -15.0, -3.0})
            {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, band " << band + 1 << " at " << dB << " dB");
                GraphicEq eq = BankWithBand(rate, band, dB);
                const std::vector<double> h = ImpulseResponse(eq, static_cast<std::size_t>(rate));
                for (double hz : TestFrequencies(rate))
                    ASSERT_NEAR(Db(MagnitudeAt(h, hz, rate)), Db(DesignMagnitude(eq.Band(band), hz, rate)), 0.01)
                        << hz << " Hz";
            }
        }
    }
}

// What the panel promises at 48 kHz.
TEST(GraphicEqFilters, BandFiguresAt48kHz)
{
    struct Case
    {
        int band;  // 1 to 7
        double dB;
        double hz;
        double expectedDb;
        double tolerance;
    };
    const Case cases[] = {
        {4, 12, 800, 12.0, 0.01}, {4, 12, 566, 6.0, 0.1},     {4, 12, 1131, 6.0, 0.1},    {4, 12, 400, 0.0, 0.1},
        {4, 12, 1600, 0.0, 0.1},  {4, -12, 800, -12.0, 0.01}, {4, -12, 566, -6.0, 0.1},   {4, -12, 1600, 0.0, 0.1},
        {7, 12, 4525, 6.0, 0.1},  {7, 12, 20000, 6.0, 0.1},   {7, 12, 10000, 12.0, 0.05}, {7, 12, 2300, 0.0, 0.05},
        {1, 6, 100, 6.0, 0.01},   {1, 6, 70.7, 3.0, 0.1},     {1, 6, 141.4, 3.0, 0.1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "band " << c.band << " at " << c.dB << " dB, " << c.hz << " Hz");
        GraphicEq eq = BankWithBand(48000, c.band - 1, c.dB);
        const std::vector<double> h = ImpulseResponse(eq, 48000);
        EXPECT_NEAR(Db(MagnitudeAt(h, c.hz, 48000)), c.expectedDb, c.tolerance);
    }
}

TEST(GraphicEqFilters, UnityGainIsIdentity)
{
    for (double rate : {8000.0, 22050.0, 32000.0, 48000.0, 96000.0})
    {
        GraphicEq eq(rate, 7, 100.0, 2.0);
        const std::vector<float> x = vorn::test::Noise(20000, 0.5f, 3);
        for (float v : x)
            ASSERT_NEAR(eq.Process(v), v, 1e-6) << rate;
    }
}

// Band 4 at +12 dB rings out below -120 dB within half a second.
TEST(GraphicEqFilters, ImpulseResponseDecaysBelowMinus120dBWithinHalfASecond)
{
    GraphicEq eq = BankWithBand(48000, 3, 12.0);
    std::vector<double> h = ImpulseResponse(eq, 48000);
    for (std::size_t n = 24000; n < h.size(); ++n)
        ASSERT_LT(std::abs(h[n]), 1e-6) << n;
    for (std::size_t n = 24000; n < h.size(); ++n)
        h[n] = 0.0;  // the cut-off tail does not matter for the design either
    EXPECT_NEAR(Db(MagnitudeAt(h, 800, 48000)), 12.0, 0.01);
}

// At the common rates bands 1 to 6 are the 48 kHz design at their centres and
// edges (within 0.1 dB); the last band, its top edge brought below Nyquist,
// stays finite and never exceeds its gain.
TEST(GraphicEqFilters, RatesKeepTheBandsAndTheLastOneBelowNyquist)
{
    const double centres[] = {100, 200, 400, 800, 1600, 3200};
    for (double rate : {32000.0, 44100.0, 96000.0})
    {
        for (int band = 0; band < 6; ++band)
        {
            GraphicEq at48 = BankWithBand(48000, band, 12.0);
            GraphicEq here = BankWithBand(rate, band, 12.0);
            const std::vector<double> h48 = ImpulseResponse(at48, 48000);
            const std::vector<double> h = ImpulseResponse(here, static_cast<std::size_t>(rate));
            for (double hz : {centres[band] / std::sqrt(2.0), centres[band], centres[band] * std::sqrt(2.0)})
                EXPECT_NEAR(Db(MagnitudeAt(h, hz, rate)), Db(MagnitudeAt(h48, hz, 48000)), 0.1)
                    << rate << " Hz, band " << band + 1 << ", " << hz << " Hz";
        }
        for (double dB : {15.0, -15.0})
        {
            GraphicEq eq = BankWithBand(rate, 6, dB);
            const std::vector<double> h = ImpulseResponse(eq, static_cast<std::size_t>(rate));
            for (double hz : TestFrequencies(rate))
            {
                const double m = Db(MagnitudeAt(h, hz, rate));
                ASSERT_TRUE(std::isfinite(m)) << rate << " Hz, " << hz << " Hz";
                if (dB > 0)
                {
                    ASSERT_LE(m, dB + 1e-3) << rate << " Hz, " << hz << " Hz";
                }
                else
                {
                    ASSERT_GE(m, dB - 1e-3) << rate << " Hz, " << hz << " Hz";
                }
            }
        }
    }
}

// At 8 and 22.05 kHz every band at either end of its range gives finite
// output; at 8 kHz the last band starts above Nyquist and is left at unity.
TEST(GraphicEqFilters, LowRatesGiveFiniteOutput)
{
    for (double rate : {8000.0, 22050.0})
    {
        for (double dB : {15.0, -15.0})
        {
            GraphicEq eq(rate, 7, 100.0, 2.0);
            for (int band = 0; band < 7; ++band)
                eq.Band(band).SetGain(Gain(dB));
            for (float v : vorn::test::Noise(static_cast<std::size_t>(rate), 0.5f, 5))
                ASSERT_TRUE(std::isfinite(eq.Process(v))) << rate;
        }
    }
    GraphicEq eq(8000, 7, 100.0, 2.0);
    EXPECT_TRUE(eq.Band(6).Inert());
    EXPECT_FALSE(eq.Band(5).Inert());
    EXPECT_LT(eq.Band(5).UpperEdge(), kPi);
}

// Moving a band's gain keeps the running state: the output stays continuous.
TEST(GraphicEqFilters, RedesignKeepsTheState)
{
    GraphicEq eq(48000, 7, 100.0, 2.0);
    eq.Band(3).SetGain(Gain(6.0));
    const std::vector<float> x = vorn::test::Sine(800, 48000, 4800, 0.5);
    double last = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        if (n == 2400)
            eq.Band(3).SetGain(Gain(6.5));
        const double y = eq.Process(x[n]);
        if (n > 1)
        {
            ASSERT_LT(std::abs(y - last), 0.2) << n;
        }
        last = y;
    }
}

// Block processing is sample processing, bit for bit, whatever the block
// lengths and with bands at unity and a band left inert (8 kHz).
TEST(GraphicEqFilters, BlocksGiveExactlyTheSamplesOneByOne)
{
    for (double rate : {48000.0, 8000.0})
    {
        GraphicEq bySample(rate, 7, 100.0, 2.0), byBlock(rate, 7, 100.0, 2.0);
        for (GraphicEq* eq : {&bySample, &byBlock})
            for (int band : {0, 2, 3, 6})
                eq->Band(band).SetGain(Gain(band * 4.0 - 11.0));
        const std::vector<float> x = vorn::test::Noise(6000, 0.5f, 9);
        std::vector<double> one(x.begin(), x.end()), block(x.begin(), x.end());
        for (double& v : one)
            v = bySample.Process(v);
        std::size_t done = 0;
        for (std::size_t n : {1, 2, 20, 21, 22, 0, 256, 5, 3000})
        {
            n = std::min(n, block.size() - done);
            byBlock.ProcessBlock(block.data() + done, n);
            done += n;
        }
        byBlock.ProcessBlock(block.data() + done, block.size() - done);
        EXPECT_EQ(block, one) << rate;
    }
}

}  // namespace
}  // namespace vorn::holters_graphic_eq::test
