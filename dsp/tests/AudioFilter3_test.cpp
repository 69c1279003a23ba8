/*
 * Checks the third-order filter in the same way as the second-order one: its digital response
 * against the analogue prototype at the prewarped frequency, then the running Tick against the
 * reported response, then Disable and Reset. Three prototypes feed the first two tests. A filter
 * gets its sample rate, then its prototype, then its cutoff, and is ready after that last call.
 */
#include "dsp/AudioFilter3.h"
#include "dsp/tests/SineGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

using vorn::AudioFilter3;
using vorn::FilterCoefficients3;
using vorn::test::ToDb;

double AnalogueGain(const FilterCoefficients3& p, double w)
{
    // For the Butterworth low-pass at w = 1 the denominator works out to -1 + j, so the gain is 1
    // / sqrt(2) = 0.7071.
    const std::complex<double> s(0.0, w);
    const std::complex<double> n = p.b0 + s * (p.b1 + s * (p.b2 + s * p.b3));
    const std::complex<double> d = p.a0 + s * (p.a1 + s * (p.a2 + s * p.a3));
    return std::abs(n / d);
}

// Third-order prototypes normalised to s = j at the cutoff.
const FilterCoefficients3 kButterworthLowPass{1, 2, 2, 1, 1, 0, 0, 0};
// The initialisers run a0 to a3, then b0 to b3. Only b3 is set here, so the gain rises with the
// cube of w at low frequencies.
const FilterCoefficients3 kButterworthHighPass{1, 2, 2, 1, 0, 0, 0, 1};
// All eight values are non-zero and different, so a dropped or swapped coefficient changes the
// response.
const FilterCoefficients3 kMixed{1.0, 1.3, 0.9, 0.4, 0.2, 1.1, 0.05, 0.3};

TEST(AudioFilter3, ResponseIsThePrototypeThroughThePrewarpedTransform)
{
    for (const FilterCoefficients3& p : {kButterworthLowPass, kButterworthHighPass, kMixed})
        for (float rate : {44100.0f, 48000.0f, 96000.0f})
            for (float fc : {100.0f, 1000.0f, 9000.0f})
            {
                AudioFilter3 filter;
                filter.SetSampleRate(rate);
                filter.SetPrototype(p);
                filter.SetCutoffFrequency(fc);
                EXPECT_NEAR(filter.GetFrequencyResponse(fc), AnalogueGain(p, 1.0), 1e-9 * AnalogueGain(p, 1.0));
                for (double f : {30.0, 300.0, 3000.0, 15000.0})
                {
                    const double w = std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * fc / rate);
                    const double expected = AnalogueGain(p, w);
                    // The fixed 1e-15 matters deep in the stop band. The high-pass with fc = 9000
                    // at 48000 Hz has a gain near 2.5e-8 at 30 Hz, and a purely relative tolerance
                    // of 2.5e-17 would be finer than rounding allows.
                    EXPECT_NEAR(filter.GetFrequencyResponse(static_cast<float>(f)), expected, 1e-9 * expected + 1e-15)
                        << rate << " " << fc << " " << f;
                }
            }
}

TEST(AudioFilter3, MeasuredSineGainMatchesTheReportedResponse)
{
    for (const FilterCoefficients3& p : {kButterworthLowPass, kButterworthHighPass, kMixed})
        for (double f : {50.0, 500.0, 1000.0, 2000.0, 12000.0})
        {
            AudioFilter3 filter;
            filter.SetSampleRate(48000);
            filter.SetPrototype(p);
            filter.SetCutoffFrequency(1000);
            const double reported = ToDb(filter.GetFrequencyResponse(static_cast<float>(f)));
            const double measured =
                ToDb(vorn::test::MeasureSineGain([&](double x) { return filter.Tick(x); }, f, 48000, 0.5, 0.25));
            // The 0.01 dB limit also holds far down the slopes: at 12000 Hz w is 15.26, which puts
            // the low-pass near -71 dB.
            EXPECT_NEAR(measured, reported, 0.01) << f;
        }
}

TEST(AudioFilter3, DisableAndReset)
{
    AudioFilter3 filter;
    filter.SetSampleRate(48000);
    filter.SetPrototype(kButterworthLowPass);
    filter.SetCutoffFrequency(500);
    for (int n = 0; n < 50; ++n)
        filter.Tick(1.0);
    // A copy, so the comparison after Reset is against the earlier value and not the live one.
    const FilterCoefficients3 design = filter.Coefficients();
    filter.Reset();
    EXPECT_EQ(filter.Coefficients().a3, design.a3);
    AudioFilter3 fresh;
    fresh.SetSampleRate(48000);
    fresh.SetPrototype(kButterworthLowPass);
    fresh.SetCutoffFrequency(500);
    // Exact equality with a new filter shows that the 50 ticks of constant input left no trace.
    for (int n = 0; n < 50; ++n)
        ASSERT_EQ(filter.Tick(std::sin(0.1 * n)), fresh.Tick(std::sin(0.1 * n)));

    filter.Disable();
    // The filter still holds history from the loop above, which must not reach the output. The
    // offset can be seen only for x = 0.
    for (double x : {0.0, 1.0, -0.75})
        EXPECT_EQ(filter.Tick(x), x + 2e-18);
    EXPECT_EQ(filter.GetFrequencyResponse(1234), 1.0);
}

}  // namespace
