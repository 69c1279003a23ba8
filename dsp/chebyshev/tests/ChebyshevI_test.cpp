#include "dsp/chebyshev/ChebyshevI.h"
#include "dsp/tests/SineGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

using Iir::ChebyshevI::HighPass;
using Iir::ChebyshevI::LowPass;
using vorn::test::ToDb;

constexpr double kPi = std::numbers::pi;

// Chebyshev polynomial T_n(x) for any real x >= 0.
double ChebyshevT(int n, double x)
{
    if (x <= 1.0)
        return std::cos(n * std::acos(x));
    return std::cosh(n * std::acosh(x));
}

// The analogue design, |H|^2 = g / (1 + eps^2 T_n^2(W)), seen through the prewarped
// bilinear transform: W = tan(pi f) / tan(pi fc) for the low-pass, its inverse for the
// high-pass. g is 1 for odd orders; even orders are scaled so the pass band peaks at 1.
double DesignGainDb(bool highPass, int order, double fc, double rippleDb, double f)
{
    const double eps2 = std::pow(10.0, rippleDb / 10.0) - 1.0;
    double w = std::tan(kPi * f) / std::tan(kPi * fc);
    if (highPass)
        w = 1.0 / w;
    const double t = ChebyshevT(order, w);
    return -10.0 * std::log10(1.0 + eps2 * t * t);
}

struct DesignCase
{
    bool highPass;
    int order;
    double fc;  // cutoff / sample rate
    double rippleDb;
};

template <typename Filter>
void CheckAgainstDesign(Filter& filter, const DesignCase& c)
{
    filter.setup(c.order, c.fc, c.rippleDb);
    ASSERT_EQ(filter.getNumStages(), (c.order + 1) / 2);

    // The whole response, pass band and stop band, against the design formula. Deep
    // in the stop band the comparison is relative (a few 1e-9 of the level in dB).
    for (int i = 0; i <= 2000; ++i)
    {
        const double f = 0.5 * i / 2000.0;
        const double measured = ToDb(std::abs(filter.response(f)));
        const double expected = DesignGainDb(c.highPass, c.order, c.fc, c.rippleDb, f);
        if (expected < -250.0)
        {
            // Beyond double precision (the zeros themselves sit at 0 or 0.5).
            EXPECT_LT(measured, -200.0) << "f " << f;
            continue;
        }
        ASSERT_NEAR(measured, expected, 1e-8 * (1.0 + std::abs(expected))) << "f " << f;
    }
    // Ripple as designed: the pass band peaks at 0 dB where T_n(W) = 0 and dips to
    // -ripple dB where |T_n(W)| = 1; the cutoff (W = 1) is one of the dips.
    auto frequencyOf = [&](double w) {
        const double warped = c.highPass ? std::tan(kPi * c.fc) / w : w * std::tan(kPi * c.fc);
        return std::atan(warped) / kPi;
    };
    for (int k = 1; k <= c.order; ++k)
    {
        const double peak = std::cos((2 * k - 1) * kPi / (2.0 * c.order));
        if (peak > 0.0)
        {
            EXPECT_NEAR(ToDb(std::abs(filter.response(frequencyOf(peak)))), 0.0, 1e-9) << "peak " << k;
        }
        const double dip = std::cos(k * kPi / c.order);
        if (dip > 0.0)
        {
            EXPECT_NEAR(ToDb(std::abs(filter.response(frequencyOf(dip)))), -c.rippleDb, 1e-9) << "dip " << k;
        }
    }
    EXPECT_NEAR(ToDb(std::abs(filter.response(c.fc))), -c.rippleDb, 1e-9);
    // Pass-band edge gain: 0 dB for odd orders, -ripple for even orders.
    const double edge = c.highPass ? 0.5 : 0.0;
    EXPECT_NEAR(ToDb(std::abs(filter.response(edge))), c.order % 2 ? 0.0 : -c.rippleDb, 1e-9);

    for (int i = 0; i < filter.getMaxStages(); ++i)
        EXPECT_LT(filter[i].maxPoleRadius(), 1.0) << "section " << i;
}

TEST(ChebyshevI, LowPassResponseFollowsTheDesignFormulaForEveryOrder)
{
    for (int order = 1; order <= 20; ++order)
        for (double fc : {0.005, 0.0625, 0.2, 0.45})
            for (double ripple : {0.1, 0.5, 1.0, 3.0})
            {
                SCOPED_TRACE(testing::Message() << "order " << order << " fc " << fc << " ripple " << ripple);
                LowPass<20> filter;
                CheckAgainstDesign(filter, {false, order, fc, ripple});
            }
}

TEST(ChebyshevI, HighPassResponseFollowsTheDesignFormula)
{
    for (int order = 1; order <= 8; ++order)
        for (double fc : {30.0 / 48000.0, 0.01, 0.2, 0.45})
            for (double ripple : {0.5, 1.0})
            {
                SCOPED_TRACE(testing::Message() << "order " << order << " fc " << fc << " ripple " << ripple);
                HighPass<8> filter;
                CheckAgainstDesign(filter, {true, order, fc, ripple});
            }
}

// The output high-pass of the LSTM amplifier: order 3, 30 Hz, 1 dB, on two sections.
TEST(ChebyshevI, OutputHighPassLevels)
{
    struct Point
    {
        double hz;
        double db;
        double tolerance;
    };
    const Point points[] = {
        {10, -34.05, 0.005}, {20, -13.42, 0.005}, {30, -1.000, 1e-9}, {60, -1.000, 0.005}, {1000, -0.009, 0.0005}};
    for (double rate : {44100.0, 48000.0})
    {
        HighPass<3> filter;
        ASSERT_EQ(filter.getMaxStages(), 2);
        filter.setup(3, 30.0 / rate, 1.0);
        for (const Point& p : points)
            EXPECT_NEAR(ToDb(std::abs(filter.response(p.hz / rate))), p.db, p.tolerance) << rate << " Hz, " << p.hz;
        EXPECT_NEAR(ToDb(std::abs(filter.response(0.5))), 0.0, 1e-9);
    }
}

// Runs sines through the per-sample step: what the filter does must be what response() says.
TEST(ChebyshevI, RunningFilterMatchesItsResponse)
{
    struct Case
    {
        bool highPass;
        int order;
        double rate;
        double cutoffHz;
        double ripple;
    };
    const Case cases[] = {
        {false, 10, 192000, 18000, 0.5}, {false, 4, 44100, 1200, 0.1}, {false, 3, 96000, 5000, 0.5},
        {true, 3, 44100, 30, 1.0},       {true, 3, 48000, 30, 1.0},
    };
    for (const Case& c : cases)
    {
        for (double ratio : {0.3, 0.8, 1.0, 1.3, 2.0})
        {
            const double f = c.cutoffHz * (c.highPass ? 1.0 / ratio : ratio);
            if (f >= 0.5 * c.rate)
                continue;
            SCOPED_TRACE(testing::Message() << "order " << c.order << " rate " << c.rate << " f " << f);
            double measured = 0;
            double expected = 0;
            if (c.highPass)
            {
                HighPass<3> filter;
                filter.setup(c.order, c.cutoffHz / c.rate, c.ripple);
                expected = ToDb(std::abs(filter.response(f / c.rate)));
                measured = ToDb(vorn::test::MeasureSineGain([&](double x) { return filter.filter(x); }, f, c.rate));
            }
            else
            {
                LowPass<20> filter;
                filter.setup(c.order, c.cutoffHz / c.rate, c.ripple);
                expected = ToDb(std::abs(filter.response(f / c.rate)));
                measured = ToDb(vorn::test::MeasureSineGain([&](double x) { return filter.filter(x); }, f, c.rate));
            }
            EXPECT_NEAR(measured, expected, 0.01);
        }
    }
}

TEST(ChebyshevI, UnusedSectionsAreIdentity)
{
    LowPass<20> wide;
    LowPass<4> narrow;
    wide.setup(4, 0.1, 0.5);
    narrow.setup(4, 0.1, 0.5);
    for (int i = 2; i < wide.getMaxStages(); ++i)
    {
        EXPECT_EQ(wide[i].getA1(), 0.0);
        EXPECT_EQ(wide[i].getA2(), 0.0);
        EXPECT_EQ(wide[i].getB0(), 1.0);
        EXPECT_EQ(wide[i].getB1(), 0.0);
        EXPECT_EQ(wide[i].getB2(), 0.0);
    }
    // Running through ten sections or two gives the same numbers.
    for (int n = 0; n < 1000; ++n)
    {
        const double x = std::sin(0.05 * n) + (n % 7 == 0 ? 0.5 : 0.0);
        ASSERT_EQ(wide.filter(x), narrow.filter(x)) << n;
    }
}

TEST(ChebyshevI, LowerOrderRedesignLeavesIdentityBehind)
{
    LowPass<20> filter;
    filter.setup(19, 0.1, 0.5);
    filter.setup(3, 0.1, 0.5);
    EXPECT_EQ(filter.getNumStages(), 2);
    for (int i = 2; i < filter.getMaxStages(); ++i)
        EXPECT_EQ(filter[i].getB0(), 1.0) << i;
}

TEST(ChebyshevI, RedesignKeepsStateAndResetClearsIt)
{
    LowPass<20> a;
    LowPass<20> b;
    a.setup(6, 0.05, 0.5);
    b.setup(6, 0.05, 0.5);
    for (int n = 0; n < 500; ++n)
    {
        const double x = std::sin(0.3 * n);
        a.filter(x);
        b.filter(x);
    }
    b.setup(6, 0.05, 0.5);  // the same design again, mid-stream
    for (int n = 0; n < 500; ++n)
    {
        const double x = std::cos(0.1 * n);
        ASSERT_EQ(a.filter(x), b.filter(x)) << n;
    }
    a.reset();
    LowPass<20> fresh;
    fresh.setup(6, 0.05, 0.5);
    for (int n = 0; n < 100; ++n)
        ASSERT_EQ(a.filter(n == 0 ? 1.0 : 0.0), fresh.filter(n == 0 ? 1.0 : 0.0)) << n;
}

TEST(ChebyshevI, InvalidDesignsThrowAndKeepThePreviousDesign)
{
    LowPass<20> filter;
    filter.setup(4, 0.1, 0.5);
    const double before = std::abs(filter.response(0.2));
    struct Bad
    {
        int order;
        double fc;
        double ripple;
    };
    const Bad bad[] = {{0, 0.1, 0.5},  {21, 0.1, 0.5}, {4, 0.5, 0.5}, {4, 0.7, 0.5},  {4, 0.0, 0.5},
                       {4, -0.1, 0.5}, {4, NAN, 0.5},  {4, 0.1, 0.0}, {4, 0.1, -1.0}, {4, 0.1, NAN}};
    for (const Bad& b : bad)
        EXPECT_THROW(filter.setup(b.order, b.fc, b.ripple), std::invalid_argument)
            << b.order << " " << b.fc << " " << b.ripple;
    EXPECT_EQ(std::abs(filter.response(0.2)), before);

    HighPass<3> small;
    EXPECT_THROW(small.setup(5, 0.1, 0.5), std::invalid_argument);
}

TEST(ChebyshevI, ResponseRefusesFrequenciesOutsideTheBand)
{
    LowPass<20> filter;
    filter.setup(2, 0.1, 0.5);
    EXPECT_NO_THROW(filter.response(0.0));
    EXPECT_NO_THROW(filter.response(0.5));
    EXPECT_THROW(filter.response(0.5000001), std::invalid_argument);
    EXPECT_THROW(filter.response(-0.1), std::invalid_argument);
    EXPECT_THROW(filter.response(NAN), std::invalid_argument);
}

}  // namespace
