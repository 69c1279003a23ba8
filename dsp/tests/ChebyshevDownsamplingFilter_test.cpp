#include "dsp/ChebyshevDownsamplingFilter.h"
#include "dsp/tests/SineGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using vorn::ChebyshevDownsamplingFilter;
using vorn::test::ToDb;

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();
constexpr double kAnyLevel = std::numeric_limits<double>::quiet_NaN();

struct Case
{
    const char* caller;
    double rate;
    double ripple;
    double cutoff;
    double stopDb;
    double stopHz;
    int order;
    double level;  // dB; NaN: not checked
};

// Power stage at 4 fs: cutoff 0.375 fs below 48 kHz, else 18 kHz; stop at fs - fc.
Case PowerStage(double fs, int order, double level)
{
    const double fc = fs < 48000 ? 0.375 * fs : 18000;
    return {"power stage", 4 * fs, 0.5, fc, -80, fs - fc, order, level};
}

// Tuner: anti-alias filter before decimating to fs' <= 24 kHz, stop at fs' / 2.
Case Tuner(double fs, int order, double level)
{
    double decimated = fs;
    while (decimated > 24000)
        decimated /= 2;
    return {"tuner", fs, 0.1, 1200, -60, decimated / 2, order, level};
}

Case Chorus(double fs, int order, double level)
{
    return {"chorus", fs, 0.5, 5000, -25, 20000, order, level};
}
Case Flanger(double fs, int order, double level)
{
    return {"flanger", fs, 0.5, 20000, -25, 22050, order, level};
}

const Case kCases[] = {
    PowerStage(22050, 10, -86.22),
    PowerStage(32000, 10, -86.22),
    PowerStage(44100, 10, -86.22),
    PowerStage(48000, 10, -86.22),
    PowerStage(88200, 6, -98.26),
    PowerStage(96000, 5, -84.40),
    PowerStage(176400, 4, -90.87),
    PowerStage(192000, 4, -94.30),

    Tuner(22050, 2, kMinusInfinity),
    Tuner(32000, 4, -75.76),
    Tuner(44100, 4, -87.03),
    Tuner(48000, 3, -61.91),
    Tuner(88200, 4, -80.53),
    Tuner(96000, 4, -83.49),
    Tuner(192000, 4, -82.10),

    Chorus(44100, 2, -47.34),
    Chorus(48000, 2, -38.50),
    Chorus(88200, 3, kAnyLevel),
    Chorus(96000, 3, kAnyLevel),
    Chorus(192000, 3, kAnyLevel),
    // Below 40 kHz the stop frequency lies above Nyquist and is taken at Nyquist.
    Chorus(22050, 2, kMinusInfinity),
    Chorus(32000, 2, kMinusInfinity),

    Flanger(44100, 2, kMinusInfinity),
    Flanger(48000, 4, -32.32),
    Flanger(88200, 9, kAnyLevel),
    Flanger(96000, 9, kAnyLevel),
    Flanger(192000, 10, kAnyLevel),
    // Below 40 kHz the cutoff lies at or above Nyquist and is brought just below it.
    Flanger(22050, 2, kMinusInfinity),
    Flanger(32000, 2, kMinusInfinity),
};

std::string Describe(const Case& c)
{
    return std::string(c.caller) + " at " + std::to_string(c.rate);
}

TEST(ChebyshevDownsamplingFilter, OrdersAndStopLevelsOfEveryCaller)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(Describe(c));
        ChebyshevDownsamplingFilter filter;
        const double level = filter.Design(c.rate, c.ripple, c.cutoff, c.stopDb, c.stopHz);
        EXPECT_EQ(filter.getNumStages(), (c.order + 1) / 2);
        // The order itself: one order less must miss the stop level.
        if (c.order > 2)
        {
            ChebyshevDownsamplingFilter lower;
            const double cutoff = std::min(c.cutoff / c.rate, ChebyshevDownsamplingFilter::kMaxCutoffFraction);
            lower.setup(c.order - 1, cutoff, c.ripple);
            EXPECT_GE(ToDb(std::abs(lower.response(std::min(c.stopHz / c.rate, 0.5)))), c.stopDb);
            lower.setup(c.order, cutoff, c.ripple);
            EXPECT_NEAR(ToDb(std::abs(lower.response(std::min(c.stopHz / c.rate, 0.5)))), level, 1e-9);
        }
        EXPECT_LT(level, c.stopDb);
        if (std::isinf(c.level))
        {
            EXPECT_TRUE(level < -250.0) << level;  // on the zeros at Nyquist
        }
        else if (!std::isnan(c.level))
        {
            EXPECT_NEAR(level, c.level, 0.01);
        }
        EXPECT_FALSE(std::isnan(level));

        // Pass band as designed: -ripple at the cutoff, DC at 0 dB (odd) or -ripple (even).
        const double cutoff = std::min(c.cutoff / c.rate, ChebyshevDownsamplingFilter::kMaxCutoffFraction);
        EXPECT_NEAR(ToDb(std::abs(filter.response(cutoff))), -c.ripple, 1e-9);
        const int order = 2 * filter.getNumStages() - ((c.order % 2) ? 1 : 0);
        EXPECT_EQ(order, c.order);
        EXPECT_NEAR(ToDb(std::abs(filter.response(0.0))), c.order % 2 ? 0.0 : -c.ripple, 1e-9);
        for (int i = 0; i < filter.getMaxStages(); ++i)
            EXPECT_LT(filter[i].maxPoleRadius(), 1.0) << "section " << i;
    }
}

TEST(ChebyshevDownsamplingFilter, RunningCascadeMatchesItsDesign)
{
    // The power stage's decimator at 48 kHz: -0.5 dB at DC and at the cutoff, below
    // -80 dB at the stop frequency, measured with sines through every section.
    ChebyshevDownsamplingFilter filter;
    const double rate = 192000;
    filter.Design(rate, 0.5, 18000, -80, 30000);
    for (double f : {100.0, 9000.0, 18000.0, 24000.0, 30000.0, 60000.0})
    {
        const double reported = ToDb(std::abs(filter.response(f / rate)));
        const double measured =
            ToDb(vorn::test::MeasureSineGain([&](double x) { return filter.filter(x); }, f, rate, 0.25, 0.25));
        EXPECT_NEAR(measured, reported, 0.01) << f;
    }
    EXPECT_NEAR(ToDb(vorn::test::MeasureSineGain([&](double x) { return filter.filter(x); }, 18000, rate)), -0.5, 0.01);
    EXPECT_LT(ToDb(vorn::test::MeasureSineGain([&](double x) { return filter.filter(x); }, 30000, rate)), -80);
}

TEST(ChebyshevDownsamplingFilter, ResetZeroesEverySection)
{
    ChebyshevDownsamplingFilter a;
    ChebyshevDownsamplingFilter fresh;
    a.Design(48000, 0.1, 1200, -60, 12000);
    fresh.Design(48000, 0.1, 1200, -60, 12000);
    for (int n = 0; n < 300; ++n)
        a.filter(std::sin(0.2 * n));
    a.reset();
    for (int n = 0; n < 300; ++n)
        ASSERT_EQ(a.filter(n == 0 ? 1.0 : 0.0), fresh.filter(n == 0 ? 1.0 : 0.0)) << n;
}

TEST(ChebyshevDownsamplingFilter, ImpossibleRequirementsFail)
{
    struct Bad
    {
        double rate, ripple, cutoff, stopDb, stopHz;
    };
    const Bad bad[] = {
        {48000, 0.5, 5000, -80, 5000},                                   // stop at the cutoff
        {48000, 0.5, 5000, -80, 3000},                                   // stop below the cutoff
        {48000, 0.5, 5000, -400, 6000},                                  // beyond any order up to 19
        {0, 0.5, 5000, -80, 20000},                                      // no rate
        {NAN, 0.5, 5000, -80, 20000},   {48000, 0.0, 5000, -80, 20000},  // no ripple
        {48000, 0.5, 0, -80, 20000},                                     // no cutoff
        {48000, 0.5, 5000, NAN, 20000}, {48000, 0.5, 5000, -80, -1},
    };
    for (const Bad& b : bad)
    {
        ChebyshevDownsamplingFilter filter;
        try
        {
            filter.Design(b.rate, b.ripple, b.cutoff, b.stopDb, b.stopHz);
            ADD_FAILURE() << "no exception for " << b.rate << " " << b.cutoff << " " << b.stopHz;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "Downsampling filter design failed.");
        }
    }
    // A requirement no order meets leaves the order-19 design in place.
    ChebyshevDownsamplingFilter filter;
    EXPECT_THROW(filter.Design(48000, 0.5, 5000, -80, 5000), std::invalid_argument);
    EXPECT_EQ(filter.getNumStages(), 10);
}

TEST(ChebyshevDownsamplingFilter, ReferenceDesignAt192kHz)
{
    ChebyshevDownsamplingFilter filter;
    const double level = filter.Design(192000, 0.5, 18000, -80, 30000);
    EXPECT_LT(level, -80);
    EXPECT_NEAR(level, -86.22, 0.01);
}

}  // namespace
