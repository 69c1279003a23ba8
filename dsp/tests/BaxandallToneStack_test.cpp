#include "dsp/BaxandallToneStack.h"
#include "dsp/tests/SineGain.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using QmNumerics::BaxandallToneStack;
using vorn::test::ToDb;

BaxandallToneStack Designed(double rate, double bass, double mid, double treble)
{
    BaxandallToneStack b(rate);
    b.Design(bass, mid, treble);
    return b;
}

TEST(BaxandallToneStack, GainsOfTheMiddleKnob)
{
    BaxandallToneStack neutral = Designed(48000, 0.25, 0.5, 0.75);
    EXPECT_EQ(neutral.MakeUpGain(), 7.4216413497924805);
    EXPECT_EQ(neutral.MiddleGain(), 1.0);
    EXPECT_EQ(neutral.OutputGain(), 7.4216413497924805);
    BaxandallToneStack twoKnob(48000);
    twoKnob.Design(0.25, 0.75);
    EXPECT_EQ(neutral.A(), twoKnob.A());
    EXPECT_EQ(neutral.B(), twoKnob.B());

    // mid 1: +15 dB overall, bass and treble moved down by 0.5 (limited to 0 ... 1).
    BaxandallToneStack up = Designed(48000, 0.25, 1.0, 0.75);
    EXPECT_NEAR(ToDb(up.MiddleGain()), 15.0, 1e-5);
    BaxandallToneStack shifted(48000);
    shifted.Design(0.0, 0.25);
    EXPECT_EQ(up.A(), shifted.A());
    EXPECT_EQ(up.B(), shifted.B());

    BaxandallToneStack down = Designed(48000, 0.75, 0.0, 0.25);
    EXPECT_NEAR(ToDb(down.MiddleGain()), -15.0, 1e-5);
    shifted.Design(1.0, 0.75);
    EXPECT_EQ(down.A(), shifted.A());
}

TEST(BaxandallToneStack, ReferenceLevelsOfTheDesign)
{
    const struct
    {
        double bass, treble, hz, db;
    } cases[] = {{0.5, 0.5, 30, -4.30}, {0.5, 0.5, 300, -1.16}, {0.5, 0.5, 1000, -0.65},  {0.5, 0.5, 10000, -0.01},
                 {1.0, 0.5, 30, 14.16}, {0.0, 0.5, 30, -19.17}, {0.5, 1.0, 10000, 17.37}, {0.5, 0.0, 10000, -15.19}};
    for (const auto& c : cases)
    {
        const BaxandallToneStack b = Designed(48000, c.bass, 0.5, c.treble);
        EXPECT_NEAR(ToDb(b.GetDesignFrequencyResponse(c.hz)), c.db, 0.005) << c.bass << "/" << c.treble << " " << c.hz;
    }
}

// The matrix path against the analogue design over a knob grid and the host rates:
// exact at the 300 Hz warp frequency (to the few 1e-8 that rounding in the matrix
// product leaves at 192 kHz, where the bass poles crowd z = 1), within 0.2 dB below 5 kHz.
TEST(BaxandallToneStack, DigitalResponseFollowsTheDesign)
{
    const double knobs[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (double bass : knobs)
            for (double mid : knobs)
                for (double treble : knobs)
                {
                    const BaxandallToneStack b = Designed(rate, bass, mid, treble);
                    const double design300 = b.GetDesignFrequencyResponse(300);
                    EXPECT_NEAR(b.GetFrequencyResponse(300) * b.OutputGain(), design300, 1e-7 * design300);
                    for (double hz = 20; hz < 5000; hz *= 1.25)
                        ASSERT_NEAR(ToDb(b.GetFrequencyResponse(hz) * b.OutputGain()),
                                    ToDb(b.GetDesignFrequencyResponse(hz)), 0.2)
                            << rate << " " << bass << "/" << mid << "/" << treble << " " << hz;
                }
}

TEST(BaxandallToneStack, MeasuredSineGainMatchesTheReportedResponse)
{
    for (double hz : {40.0, 300.0, 2000.0, 12000.0})
    {
        BaxandallToneStack b = Designed(48000, 0.8, 0.4, 0.3);
        const double reported = ToDb(b.GetFrequencyResponse(hz) * b.OutputGain());
        const double measured =
            ToDb(vorn::test::MeasureSineGain([&](double x) { return b.Tick(x); }, hz, 48000, 0.5, 0.25));
        EXPECT_NEAR(measured, reported, 0.01) << hz;
    }
}

TEST(BaxandallToneStack, FullTapersDegenerateWithoutError)
{
    BaxandallToneStack b(48000);
    b.Design(1.0, 1.0);
    EXPECT_NEAR(b.AnalogueDenominator()[4], 0.0, 1e-12);
    EXPECT_NEAR(b.AnalogueNumerator()[4], 0.0, 1e-12);
    for (double v : b.A())
        EXPECT_TRUE(std::isfinite(v));
    for (double v : b.B())
        EXPECT_TRUE(std::isfinite(v));
}

TEST(BaxandallToneStack, PlainTransformMatrix)
{
    for (double fs : {44100.0, 96000.0})
    {
        BaxandallToneStack b;
        b.InitTransform(fs, 0, 0);
        const double k = 2 * fs;
        const auto& m = b.Matrix();
        const double row0[] = {1, k, k * k, k * k * k, k * k * k * k};
        for (int p = 0; p < 5; ++p)
            EXPECT_NEAR(m[0][p], row0[p], 1e-12 * row0[p]) << p;
        // At z = 1 only the s^0 column survives, (1 + 1)^4; at z = -1 only s^4, (2K)^4.
        for (int p = 0; p < 5; ++p)
        {
            double atOne = 0, atMinusOne = 0;
            for (int j = 0; j < 5; ++j)
            {
                atOne += m[j][p];
                atMinusOne += (j % 2 ? -1 : 1) * m[j][p];
            }
            EXPECT_NEAR(atOne, p == 0 ? 16.0 : 0.0, 1e-9 * std::pow(k, p)) << p;
            EXPECT_NEAR(atMinusOne, p == 4 ? std::pow(2 * k, 4) : 0.0, 1e-9 * std::pow(2 * k, 4)) << p;
        }
    }
    // Default construction: the plain transform at 48 kHz.
    BaxandallToneStack d;
    EXPECT_EQ(d.SampleRate(), 48000.0);
    EXPECT_EQ(d.Matrix()[0][1], 96000.0);
}

// Every setting is stable at every rate. With the bass taper at its top (c = 1) the
// design is third order (alpha4 = beta4 = 0), and the fourth-order transform then puts a
// pole-zero pair on z = -1 that cancels only to rounding: an impulse leaves a constant
// residue near -240 dB there, which must not grow. Every other setting decays fully.
TEST(BaxandallToneStack, EveryKnobSettingIsStable)
{
    const double knobs[] = {0.0, 0.1, 0.5, 0.9, 1.0};
    for (double rate : {44100.0, 96000.0, 192000.0})
        for (double bass : knobs)
            for (double mid : knobs)
                for (double treble : knobs)
                {
                    BaxandallToneStack b = Designed(rate, bass, mid, treble);
                    const int second = static_cast<int>(rate);
                    double tail1 = 0, tail2 = 0;
                    for (int i = 0; i < 2 * second; ++i)
                    {
                        const double y = std::abs(b.Tick(i == 0 ? 1.0 : 0.0));
                        if (i >= second - 1000 && i < second)
                            tail1 = std::max(tail1, y);
                        if (i >= 2 * second - 1000)
                            tail2 = std::max(tail2, y);
                    }
                    const bool thirdOrder = bass - mid + 0.5 >= 1.0;
                    if (thirdOrder)
                    {
                        ASSERT_LT(tail2, 1e-11) << rate << " " << bass << "/" << mid << "/" << treble;
                        ASSERT_LE(tail2, tail1 * 1.000001) << rate << " " << bass << "/" << mid << "/" << treble;
                    }
                    else
                    {
                        ASSERT_LT(tail2, 1e-12) << rate << " " << bass << "/" << mid << "/" << treble;
                    }
                }
}

// With the bass taper at its top the response at Nyquist is still the design's: the
// pole on z = -1 is cancelled, not excited.
TEST(BaxandallToneStack, FullBassHasNoResonanceAtNyquist)
{
    for (double rate : {44100.0, 192000.0})
    {
        BaxandallToneStack b(rate);
        b.Design(1.0, 0.5, 0.9);
        const double expected = b.GetFrequencyResponse(rate / 2 - 1) * b.OutputGain();
        double peak = 0;
        const int n = 10 * static_cast<int>(rate);
        for (int i = 0; i < n; ++i)
        {
            const double y = b.Tick(i % 2 ? 1.0 : -1.0);
            if (i >= n - 1000)
                peak = std::max(peak, std::abs(y));
        }
        EXPECT_NEAR(peak, expected, 1e-5 * expected) << rate;  // expected is read 1 Hz below Nyquist
    }
}

TEST(BaxandallToneStack, ResetClearsTheState)
{
    BaxandallToneStack a = Designed(48000, 0.2, 0.6, 0.7);
    BaxandallToneStack fresh = Designed(48000, 0.2, 0.6, 0.7);
    for (int i = 0; i < 100; ++i)
        a.Tick(std::sin(0.3 * i));
    a.Reset();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(a.Tick(i == 0 ? 1.0 : 0.0), fresh.Tick(i == 0 ? 1.0 : 0.0));
}

}  // namespace
