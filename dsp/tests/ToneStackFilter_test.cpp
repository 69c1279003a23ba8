/*
 * Checks a third-order tone-stack filter in three layers: the stored component terms, the analogue
 * prototype computed from them and the knobs, and the digital filter designed from that prototype.
 * Frequency checks evaluate the prototype directly and compare it with the response the digital
 * filter reports; that report is in turn compared with the gain measured on sines passed through
 * Tick. The remaining tests follow the running state through an impulse and through a redesign.
 * Each test builds its own filters, so no state passes from one test to another.
 */
#include "dsp/ToneStackFilter.h"
#include "dsp/tests/SineGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

using QmNumerics::ToneStackComponents;
using QmNumerics::ToneStackFilter;
using vorn::FilterCoefficients3;
using vorn::test::ToDb;

// |H(j 2 pi f)| of a prototype in physical units.
double AnalogueGain(const FilterCoefficients3& p, double hz)
{
    // The response is read on the imaginary axis, s = j 2 pi f. Both cubics are nested as b0 +
    // s(b1 + s(b2 + s b3)), so no power of s is formed separately; at 0 Hz the result reduces to
    // |b0 / a0|.
    const std::complex<double> s(0.0, 2.0 * std::numbers::pi * hz);
    return std::abs((p.b0 + s * (p.b1 + s * (p.b2 + s * p.b3))) / (p.a0 + s * (p.a1 + s * (p.a2 + s * p.a3))));
}

// Returns a filter by value with its knobs set and no sample run through it yet, so a caller may
// tick or copy it without affecting another.
ToneStackFilter Designed(float rate, int model, float bass, float mid, float treble)
{
    ToneStackFilter f(rate);
    f.UpdateFilter(model, bass, mid, treble);
    return f;
}

// The stored terms, as the component records list them.
TEST(ToneStackFilter, ComponentTerms)
{
    const double bassman[31] = {
        0.00196875, 0.0005,       0.02025,     -1.65625e-07, 1.0125e-05,  -2.53125e-07, 1.97e-05,   6.05e-07,
        7.375e+15,  -1.84375e+14, -9.6875e+13, 1.125e+16,    2.8125e+14,  1e-25,        6.25e-05,   0.0005,
        0.0200625,  0.00050625,   1.125e-07,   -2.53125e-07, 2.84375e-07, 1.7e-06,      1.0125e-05, 4.25e-08,
        7.375e+15,  -1.84375e+14, 1.84375e+14, 2.8125e+14,   -2.8125e+14, 1.125e+16,    1e-25};
    const double jcm[31] = {0.00180774,   0.000484,       0.02247,       -6.207784e-08, 1.087548e-05, -2.3926056e-07,
                            1.892924e-05, 5.6658008e-07,  5.566e+15,     -1.22452e+14,  -3.7268e+13,  7.26e+15,
                            1.5972e+14,   2.2748e-25,     0.0001034,     0.000484,      0.0221034,    0.00049434,
                            1.501368e-07, -2.3926056e-07, 2.8930616e-07, 2.95724e-06,   1.087548e-05, 6.505928e-08,
                            5.566e+15,    -1.22452e+14,   1.22452e+14,   1.5972e+14,    -1.5972e+14,  7.26e+15,
                            2.2748e-25};
    for (int i = 0; i < 31; ++i)
    {
        // The tolerance is relative because the terms run from about 1e-25 to 1e+16, and no single
        // absolute bound would suit both ends. For k0 = 0.00196875 it allows about 2e-12. The abs
        // keeps the bound positive for the negative terms.
        EXPECT_NEAR(QmNumerics::bassmanComponents.k[i], bassman[i], 1e-9 * std::abs(bassman[i])) << "k" << i;
        EXPECT_NEAR(QmNumerics::jcmComponents.k[i], jcm[i], 1e-9 * std::abs(jcm[i])) << "k" << i;
    }
    EXPECT_EQ(QmNumerics::bassmanComponents.R2, 1000000.0);
    EXPECT_EQ(QmNumerics::jcmComponents.C1, 4.7e-10);
}

// The digital filter against the circuit's analogue formula, for both component sets,
// over a grid of knob settings and rates: exact at the 300 Hz prewarp frequency, within
// 0.2 dB up to 3 kHz.
TEST(ToneStackFilter, DigitalResponseFollowsTheCircuit)
{
    const float knobs[] = {0.0f, 0.5f, 1.0f};
    for (int model : {0, 1})
        for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
            for (float bass : knobs)
                for (float mid : knobs)
                    for (float treble : knobs)
                    {
                        SCOPED_TRACE(testing::Message() << "model " << model << " rate " << rate << " knobs " << bass
                                                        << "/" << mid << "/" << treble);
                        const ToneStackFilter f = Designed(rate, model, bass, mid, treble);
                        const FilterCoefficients3& p = f.Prototype();
                        const double at300 = AnalogueGain(p, 300);
                        EXPECT_NEAR(f.GetFrequencyResponse(300), at300, 1e-9 * at300);
                        // Steps by a constant ratio, which spreads the points evenly over a
                        // logarithmic axis: 20, 24, 28.8 and so on, 28 points ending near 2747 Hz.
                        for (double hz = 20; hz <= 3000; hz *= 1.2)
                            EXPECT_NEAR(ToDb(f.GetFrequencyResponse(static_cast<float>(hz))), ToDb(AnalogueGain(p, hz)),
                                        0.2)
                                << hz;
                    }
}

TEST(ToneStackFilter, ReferenceResponsesAt48kHz)
{
    const struct
    {
        float bass, mid, treble;
        float hz;
        double digitalDb;
    } cases[] = {
        {0.5f, 0.5f, 0.5f, 30, -2.53},
        {0.5f, 0.5f, 0.5f, 100, -2.18},
        {0.5f, 0.5f, 0.5f, 300, -6.93},
        {0.5f, 0.5f, 0.5f, 1000, -10.74},
        {0.5f, 0.5f, 0.5f, 3000, -6.23},
        {0.5f, 0.5f, 0.5f, 10000, -4.29},
        {1, 1, 1, 30, -0.58},
        {1, 1, 1, 1000, -6.54},
        {1, 1, 1, 10000, -0.17},
        {0, 0, 0, 1000, -15.08},
        {0, 0, 0, 10000, -33.87},
    };
    for (const auto& c : cases)
    {
        const ToneStackFilter f = Designed(48000, 0, c.bass, c.mid, c.treble);
        // The expected figures carry two decimals, so 0.005 dB is half a unit of their last digit.
        EXPECT_NEAR(ToDb(f.GetFrequencyResponse(c.hz)), c.digitalDb, 0.005)
            << c.bass << "/" << c.mid << "/" << c.treble << " at " << c.hz;
    }
    const ToneStackFilter f = Designed(48000, 0, 0.5f, 0.5f, 0.5f);
    // The same knobs on the analogue side show the bilinear warping: both give -6.93 dB at 300 Hz,
    // but at 10 kHz the circuit has -4.36 dB against the digital -4.29 dB.
    const struct
    {
        double hz, db;
    } analogue[] = {{30, -2.53}, {100, -2.18}, {300, -6.93}, {1000, -10.75}, {3000, -6.28}, {10000, -4.36}};
    for (const auto& a : analogue)
        EXPECT_NEAR(ToDb(AnalogueGain(f.Prototype(), a.hz)), a.db, 0.005) << a.hz;
}

TEST(ToneStackFilter, BassTaper)
{
    // a1 = k0 + k1 m + k2 L, so L can be read back from the prototype.
    for (int model : {0, 1})
    {
        const ToneStackComponents& r = model == 0 ? QmNumerics::bassmanComponents : QmNumerics::jcmComponents;
        // Mid at 0 removes the k1 m term, leaving L = (a1 - k0) / k2. For model 0 at half bass, a1
        // = 0.00196875 + 0.02025 * 0.3 = 0.00804375, which gives back 0.3.
        auto taper = [&](float bass) {
            return (ToneStackFilter::Prototype(model, bass, 0.0f, 0.5f).a1 - r.k[0]) / r.k[2];
        };
        EXPECT_NEAR(taper(1.0f), 1.0, 1e-12);
        // Zero bass still leaves L above zero. The expected values are rounded to float first,
        // since 0.09f differs from 0.09 by about 4e-9, far more than the 1e-12 allowed.
        EXPECT_NEAR(taper(0.0f), static_cast<float>(model == 0 ? 0.09 : 0.01), 1e-12);
        EXPECT_NEAR(taper(0.5f), static_cast<float>(model == 0 ? 0.3 : 0.1), 1e-9);
    }
    // Any model other than 0 is the second component set.
    EXPECT_EQ(ToneStackFilter::Prototype(7, 0.3f, 0.4f, 0.5f).a2, ToneStackFilter::Prototype(1, 0.3f, 0.4f, 0.5f).a2);
}

// With b0 = 0 the prototype has a zero at s = 0, which the bilinear transform carries to DC.
// Nyquist, 24 kHz here, stands for infinite analogue frequency, so the gain there must settle to a
// finite ratio.
TEST(ToneStackFilter, NoResponseAtDcAndFiniteAtNyquist)
{
    const ToneStackFilter f = Designed(48000, 1, 0.3f, 0.6f, 0.9f);
    EXPECT_EQ(f.Prototype().b0, 0.0);
    EXPECT_LT(f.GetFrequencyResponse(0), 1e-10);  // -200 dB: rounding only
    const double top = f.GetFrequencyResponse(24000);
    // Needed beside the next check, because infinity is also greater than zero.
    EXPECT_TRUE(std::isfinite(top));
    EXPECT_GT(top, 0.0);
}

TEST(ToneStackFilter, MeasuredSineGainMatchesTheReportedResponse)
{
    for (int model : {0, 1})
        for (double hz : {60.0, 300.0, 1000.0, 5000.0})
        {
            ToneStackFilter f = Designed(48000, model, 0.2f, 0.7f, 0.4f);
            const double reported = ToDb(f.GetFrequencyResponse(static_cast<float>(hz)));
            // The lambda holds f by reference, so the filter's history carries on from sample to
            // sample as the sine runs.
            const double measured =
                ToDb(vorn::test::MeasureSineGain([&](double x) { return f.Tick(x); }, hz, 48000, 0.5, 0.25));
            EXPECT_NEAR(measured, reported, 0.01) << model << " " << hz;
        }
}

// Every knob setting is stable at every rate: the impulse response dies away.
TEST(ToneStackFilter, EveryKnobSettingIsStable)
{
    const float knobs[] = {0.0f, 0.1f, 0.5f, 0.9f, 1.0f};
    for (int model : {0, 1})
        for (float rate : {44100.0f, 96000.0f, 192000.0f})
            for (float bass : knobs)
                for (float mid : knobs)
                    for (float treble : knobs)
                    {
                        // The twin fed silence carries the response to the denormal offset,
                        // which is subtracted to leave the impulse response.
                        ToneStackFilter f = Designed(rate, model, bass, mid, treble);
                        // Must be copied before the first Tick, so that both filters start from
                        // the same coefficients and state.
                        ToneStackFilter silent = f;
                        const int n = 2 * static_cast<int>(rate);  // two seconds
                        double tail = 0.0;
                        for (int i = 0; i < n; ++i)
                        {
                            // The filter is linear, so the difference of the two outputs is the
                            // response to the difference of their inputs: a single 1.0 at sample
                            // 0.
                            const double y = f.Tick(i == 0 ? 1.0 : 0.0) - silent.Tick(0.0);
                            // Only the last 1000 samples count, so at 44.1 kHz the response has
                            // 87200 samples to decay.
                            if (i >= n - 1000)
                                tail = std::max(tail, std::abs(y));
                        }
                        ASSERT_LT(tail, 1e-12) << model << " " << rate << " " << bass << "/" << mid << "/" << treble;
                    }
}

TEST(ToneStackFilter, RedesignKeepsTheState)
{
    ToneStackFilter a = Designed(48000, 0, 0.5f, 0.5f, 0.5f);
    ToneStackFilter b = Designed(48000, 0, 0.5f, 0.5f, 0.5f);
    for (int i = 0; i < 200; ++i)
    {
        a.Tick(std::sin(0.05 * i));
        b.Tick(std::sin(0.05 * i));
    }
    // The knobs are unchanged, so the coefficients come out the same and only a disturbed history
    // could separate b from a. The 200 sine samples before it ensure there is a history to lose.
    b.UpdateFilter(0, 0.5f, 0.5f, 0.5f);
    // Exact equality is fair here: both filters do the same arithmetic on the same input.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(a.Tick(std::cos(0.07 * i)), b.Tick(std::cos(0.07 * i)));
}

}  // namespace
