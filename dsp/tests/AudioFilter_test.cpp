/*
 * Tests the filter whose order is chosen at run time, and the fixed low-pass used for
 * downsampling. The downsampling filter is ready on construction and is checked by its settled
 * output, its band levels, measured sines and copying. The general one needs Initialize with the
 * number of coefficients, then rate, prototype and cutoff; its transform is compared with the
 * dedicated second- and third-order filters, which act as the reference.
 */
#include "dsp/AudioFilter.h"
#include "dsp/AudioFilter2.h"
#include "dsp/AudioFilter3.h"
#include "dsp/DownsamplingLowPassFilter.h"
#include "dsp/LowPassFilter.h"
#include "dsp/tests/SineGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using vorn::AudioFilter;
using vorn::DownsamplingLowPassFilter;
using vorn::FilterCoefficients;
using vorn::test::ToDb;

TEST(DownsamplingLowPassFilter, ConstantInputSettlesAtMinusOneDb)
{
    DownsamplingLowPassFilter filter;
    double y = 0;
    // 5000 samples give the transient time to die away, so that the last y is the DC gain.
    for (int n = 0; n < 5000; ++n)
        y = filter.Tick(1.0);
    EXPECT_NEAR(y, 0.8912509, 5e-8);
    const FilterCoefficients& c = DownsamplingLowPassFilter::downsamplingCoefficients;
    double sa = 0, sb = 0;
    for (std::size_t i = 0; i < c.n; ++i)
    {
        sa += c.a[i];
        sb += c.b[i];
    }
    // With a constant input all delayed samples are equal, so the recursion reduces to y * sum(a)
    // = x * sum(b). The result, 0.89125, is 10^(-1/20), or -1 dB.
    EXPECT_NEAR(y, sb / sa, 1e-12);
}

TEST(DownsamplingLowPassFilter, PassAndStopBands)
{
    DownsamplingLowPassFilter filter;
    // The coefficients are fixed, so the rate only converts Hz into a fraction of the sample rate.
    // The band edges are therefore written as fractions: 0.125 means 6000 Hz here.
    filter.SetSampleRate(48000);
    EXPECT_NEAR(ToDb(filter.GetFrequencyResponse(0)), -1.0, 0.001);
    EXPECT_NEAR(ToDb(filter.GetFrequencyResponse(0.05f * 48000)), -0.91, 0.01);
    EXPECT_NEAR(ToDb(filter.GetFrequencyResponse(0.1f * 48000)), -1.0, 0.01);
    // This point lies on the steep slope between the pass band, which reaches 0.1, and the stop
    // band checked from 0.2 upwards.
    EXPECT_NEAR(ToDb(filter.GetFrequencyResponse(0.125f * 48000)), -31.8, 0.1);
    for (double fraction = 0.2; fraction <= 0.5; fraction += 0.005)
        EXPECT_LT(ToDb(filter.GetFrequencyResponse(static_cast<float>(fraction * 48000))), -80.0) << fraction;
}

TEST(DownsamplingLowPassFilter, MeasuredSineGainMatchesTheReportedResponse)
{
    // 0.12 lies on the slope, where a small coefficient error moves the level most; the other
    // three are in the pass band.
    for (double fraction : {0.01, 0.05, 0.1, 0.12})
    {
        DownsamplingLowPassFilter filter;
        filter.SetSampleRate(48000);
        const double f = fraction * 48000;
        const double reported = ToDb(filter.GetFrequencyResponse(static_cast<float>(f)));
        const double measured =
            ToDb(vorn::test::MeasureSineGain([&](double x) { return filter.Tick(x); }, f, 48000, 0.5, 0.25));
        EXPECT_NEAR(measured, reported, 0.01) << fraction;
    }
}

TEST(DownsamplingLowPassFilter, CutoffIsIgnoredAndDisablePasses)
{
    DownsamplingLowPassFilter filter;
    filter.SetSampleRate(48000);
    const double before = filter.GetFrequencyResponse(3000);
    // For a filter designed from a prototype this call recomputes the coefficients; here the fixed
    // ones must survive it.
    filter.SetCutoffFrequency(100);
    EXPECT_EQ(filter.GetFrequencyResponse(3000), before);
    filter.Disable();
    for (double x : {0.5, -1.0, 0.125, 7.0})
        EXPECT_EQ(filter.Tick(x), x);
}

TEST(DownsamplingLowPassFilter, CopiesAreIndependent)
{
    DownsamplingLowPassFilter a;
    // Gives the filter some history, so the copy has state to carry over.
    a.Tick(1.0);
    DownsamplingLowPassFilter b = a;
    EXPECT_EQ(a.Tick(0.0), b.Tick(0.0));
    b.Reset();
    // Resetting b must leave the history of a alone. If the two shared storage, both would now be
    // cleared and give equal outputs.
    EXPECT_NE(a.Tick(0.0), b.Tick(0.0));
}

// The N-coefficient transform agrees with the dedicated second- and third-order ones.
TEST(AudioFilter, BilinearTransformMatchesTheFixedOrderFilters)
{
    for (float fc : {30.0f, 1000.0f, 15000.0f})
    {
        vorn::LowPassFilter second;
        second.SetSampleRate(48000);
        second.SetCutoffFrequency(fc);
        AudioFilter n3;
        // The argument counts coefficients, not order: 3 makes a second-order filter, and 4
        // further down a third-order one.
        n3.Initialize(3);
        n3.SetSampleRate(48000);
        const vorn::FilterCoefficients2& p2 = vorn::LowPassFilter::LOWPASS_PROTOTYPE;
        // The a list comes first, then the b list, each indexed by the power of s.
        n3.SetPrototype(FilterCoefficients({p2.a0, p2.a1, p2.a2}, {p2.b0, p2.b1, p2.b2}));
        n3.SetCutoffFrequency(fc);
        const vorn::FilterCoefficients2& d2 = second.Coefficients();
        const FilterCoefficients& dn = n3.Coefficients();
        EXPECT_NEAR(dn.a[1], d2.a1, 1e-12);
        EXPECT_NEAR(dn.a[2], d2.a2, 1e-12);
        // Relative, unlike the checks on a: at fc = 30 the b values shrink with the square of
        // tan(pi fc / rate), about 3.9e-6, so an absolute 1e-12 would be a much weaker test.
        EXPECT_NEAR(dn.b[0], d2.b0, 1e-12 * std::abs(d2.b0));
        EXPECT_NEAR(dn.b[1], d2.b1, 1e-12 * std::abs(d2.b1));
        EXPECT_NEAR(dn.b[2], d2.b2, 1e-12 * std::abs(d2.b2));

        vorn::AudioFilter3 third;
        third.SetSampleRate(48000);
        const vorn::FilterCoefficients3 p3{1.0, 1.3, 0.9, 0.4, 0.2, 1.1, 0.05, 0.3};
        third.SetPrototype(p3);
        third.SetCutoffFrequency(fc);
        AudioFilter n4;
        n4.Initialize(4);
        n4.SetSampleRate(48000);
        n4.SetPrototype(FilterCoefficients({p3.a0, p3.a1, p3.a2, p3.a3}, {p3.b0, p3.b1, p3.b2, p3.b3}));
        n4.SetCutoffFrequency(fc);
        const vorn::FilterCoefficients3& d3 = third.Coefficients();
        // The leading 1.0 is the normalised a0, which the general filter has to reproduce in a[0].
        const double expectedA[] = {1.0, d3.a1, d3.a2, d3.a3};
        const double expectedB[] = {d3.b0, d3.b1, d3.b2, d3.b3};
        for (int i = 0; i < 4; ++i)
        {
            // The tolerance is nearly absolute for tiny coefficients and grows in proportion for
            // large ones.
            EXPECT_NEAR(n4.Coefficients().a[i], expectedA[i], 1e-11 * (1 + std::abs(expectedA[i]))) << fc << " a" << i;
            EXPECT_NEAR(n4.Coefficients().b[i], expectedB[i], 1e-11 * (1 + std::abs(expectedB[i]))) << fc << " b" << i;
        }
        // And the running N-th-order filter matches its reported response.
        const double reported = ToDb(n4.GetFrequencyResponse(fc));
        const double measured =
            ToDb(vorn::test::MeasureSineGain([&](double x) { return n4.Tick(x); }, fc, 48000, 0.5, 0.25));
        EXPECT_NEAR(measured, reported, 0.01) << fc;
    }
}

TEST(AudioFilter, RefusesCoefficientsOfTheWrongLength)
{
    AudioFilter filter;
    filter.Initialize(3);
    // The length given to Initialize is binding: four coefficients for a three-coefficient filter
    // raise an exception instead of being cut short.
    EXPECT_THROW(filter.SetCoefficients(FilterCoefficients(4)), std::invalid_argument);
    EXPECT_NO_THROW(filter.SetCoefficients(FilterCoefficients(3)));
}

TEST(AudioFilter, UninitialisedFilterPassesItsInput)
{
    AudioFilter filter;
    // Before Initialize there are no coefficients to apply, and the sample comes back unchanged.
    EXPECT_EQ(filter.Tick(0.75), 0.75);
}

}  // namespace
