/*
 * Checks the section step against its difference equation, the pole radius on both of its
 * branches, and how a cascade passes, combines and copies its sections. The cascade tests go
 * through LowPass, because Cascade's own constructor is protected.
 */
#include "dsp/chebyshev/ChebyshevI.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Iir::Biquad;
using Iir::DirectFormII;

TEST(Biquad, DirectFormTwoStepMatchesTheDifferenceEquation)
{
    Biquad s;
    s.setCoefficients(-1.2, 0.5, 0.3, 0.2, 0.1);
    DirectFormII state;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int n = 0; n < 200; ++n)
    {
        // The sine starts at 0, so the added 1 makes the first sample excite the section at once.
        const double x = std::sin(0.37 * n) + (n == 0 ? 1.0 : 0.0);
        // The feedback terms change sign against setCoefficients(): a1 = -1.2 becomes +1.2 * y1.
        const double expected = 0.3 * x + 0.2 * x1 + 0.1 * x2 + 1.2 * y1 - 0.5 * y2;
        const double y = state.process(x, s);
        ASSERT_NEAR(y, expected, 1e-12 * (1.0 + std::abs(expected))) << n;
        x2 = x1;
        x1 = x;
        y2 = y1;
        // Feeding back the expected value keeps the reference independent of the code under test.
        y1 = expected;
    }
}

TEST(Biquad, PoleRadius)
{
    Biquad s;
    s.setCoefficients(-1.0, 0.81, 1, 0, 0);  // complex pair at radius 0.9
    EXPECT_NEAR(s.maxPoleRadius(), 0.9, 1e-15);
    s.setCoefficients(-0.5, -0.5, 1, 0, 0);  // real poles 1 and -0.5
    EXPECT_NEAR(s.maxPoleRadius(), 1.0, 1e-15);
}

TEST(Cascade, NewFilterPassesItsInputUnchanged)
{
    Iir::ChebyshevI::LowPass<20> filter;
    EXPECT_EQ(filter.getNumStages(), 0);
    EXPECT_EQ(filter.getMaxStages(), 10);
    // Exact equality holds because with no stages the loop in filter() never runs.
    for (double x : {0.0, 1.0, -0.25, 1e-300, 3.5e7})
        EXPECT_EQ(filter.filter(x), x);
    EXPECT_EQ(filter.response(0.3), std::complex<double>(1.0, 0.0));
}

TEST(Cascade, ResponseIsTheProductOfTheSections)
{
    Iir::ChebyshevI::LowPass<20> filter;
    // Order 7 makes four sections, the last of them first-order.
    filter.setup(7, 0.12, 0.5);
    for (double f : {0.0, 0.05, 0.12, 0.3, 0.5})
    {
        std::complex<double> product = 1.0;
        for (int i = 0; i < filter.getNumStages(); ++i)
            product *= filter[i].response(f);
        EXPECT_NEAR(std::abs(filter.response(f) - product), 0.0, 1e-15) << f;
    }
}

TEST(Cascade, CopiesAreIndependent)
{
    Iir::ChebyshevI::LowPass<20> a;
    a.setup(4, 0.1, 0.5);
    // Leaves non-zero state behind, so the zero inputs below compare the copied state as well as
    // the coefficients.
    a.filter(1.0);
    Iir::ChebyshevI::LowPass<20> b = a;  // same design and state
    EXPECT_EQ(a.filter(0.0), b.filter(0.0));
    b.setup(2, 0.3, 1.0);
    EXPECT_EQ(a.getNumStages(), 2);
    EXPECT_NE(std::abs(a.response(0.2)), std::abs(b.response(0.2)));
}

}  // namespace
