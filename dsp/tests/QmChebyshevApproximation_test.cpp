// The Chebyshev fit of one segment, the piecewise generator and evaluation.
#include "dsp/QmChebyshevApproximation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dsp/PiecewiseChebyshevApproximation.h"
#include "dsp/TubeStageApproximation.h"

namespace {

using QmNumerics::ChebyshevApproximation;
using QmNumerics::PiecewiseChebyshevApproximation;
using QmNumerics::Polynomial;
using Function = std::function<double(double)>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ChebyshevApproximation, FitReproducesPolynomialsOfLowerDegree)
{
    // p(t) = 0.5 - 2t + 0.25t^2 + 3t^3 on [lo, hi], written as a function of
    // x; a fit with N = 5 must give back its coefficients in t.
    struct Range
    {
        double lo, hi;
    } ranges[] = {{-1.0, 1.0}, {2.0, 2.0390625}, {-10.0, 7.5}, {1e-3, 2e-3}};
    const double c[4] = {0.5, -2.0, 0.25, 3.0};
    for (const Range& r : ranges)
    {
        const Function f = [&](double x) {
            const double t = (2.0 * x - (r.lo + r.hi)) / (r.hi - r.lo);
            return c[0] + t * (c[1] + t * (c[2] + t * c[3]));
        };
        const ChebyshevApproximation record(&f, r.lo, r.hi, 5);
        ASSERT_EQ(record.polynomial.size(), 5u);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(record.polynomial[i], c[i], 1e-13) << "c" << i << " on [" << r.lo << ", " << r.hi << "]";
        EXPECT_NEAR(record.polynomial[4], 0.0, 1e-13);
        // The slope in x is the slope in t times 2 / width.
        const double x = r.lo + 0.3 * (r.hi - r.lo);
        const double t = record.LocalT(x);
        const double dpdt = c[1] + t * (2.0 * c[2] + t * 3.0 * c[3]);
        EXPECT_NEAR(record.SlopeAt(x), dpdt * 2.0 / (r.hi - r.lo), 1e-11 * 2.0 / (r.hi - r.lo));
        EXPECT_EQ(record.scale, 1.0 / (r.hi - r.lo));
        EXPECT_EQ(record.pi, 3.141592653589793);
    }
}

TEST(ChebyshevApproximation, ConstantWithOneTermAndEmptyOrders)
{
    const Function constant = [](double) { return 4.25; };
    const ChebyshevApproximation one(&constant, 0.0, 1.0, 1);
    EXPECT_EQ(one.polynomial.Coefficients(), (std::vector<double>{4.25}));
    EXPECT_TRUE(one.derivative.empty());

    for (int order : {0, -3})
    {
        const ChebyshevApproximation none(&constant, 0.0, 1.0, order);
        EXPECT_EQ(none.polynomial.Coefficients(), (std::vector<double>{0.0})) << order;
        EXPECT_EQ(none.GetApproximatingPolynomial(&constant, order).Coefficients(), (std::vector<double>{0.0}));
    }
}

TEST(ChebyshevApproximation, MissingFunctionThrowsBadFunctionCall)
{
    const Function empty;
    EXPECT_THROW(ChebyshevApproximation(&empty, 0.0, 1.0, 3), std::bad_function_call);
    EXPECT_THROW(ChebyshevApproximation(nullptr, 0.0, 1.0, 3), std::bad_function_call);
}

TEST(ChebyshevApproximation, FitOfSmoothFunctionConvergesWithOrder)
{
    // exp on [0, 1]: the error of an N-term Chebyshev fit falls roughly like
    // 1 / (2^(N-1) N!).
    const Function f = [](double x) { return std::exp(x); };
    double previous = 1.0;
    for (int order = 2; order <= 9; ++order)
    {
        const ChebyshevApproximation record(&f, 0.0, 1.0, order);
        double worst = 0.0;
        for (int i = 0; i <= 200; ++i)
        {
            const double x = i / 200.0;
            worst = std::max(worst, std::fabs(record.ValueAt(x) - std::exp(x)));
        }
        EXPECT_LT(worst, previous / 5.0) << "order " << order;
        previous = worst;
    }
    EXPECT_LT(previous, 1e-9);
}

TEST(PiecewiseChebyshevApproximation, GeneratorMeasuresItsError)
{
    PiecewiseChebyshevApproximation sine([](double x) { return std::sin(x); }, 0.0, QmNumerics::kPi, 16, 5, true);
    EXPECT_EQ(sine.approximations.size(), 17u);
    EXPECT_GT(sine.maxError, 0.0);
    EXPECT_LT(sine.maxError, 1e-7);
    EXPECT_TRUE(std::isfinite(sine.maxErrorX));
    EXPECT_EQ(sine.maxDerivativeError, 0.0);  // no derivative function
    EXPECT_TRUE(std::isnan(sine.maxDerivativeErrorX));
    EXPECT_DOUBLE_EQ(sine.scale, 16.0 / QmNumerics::kPi);
    EXPECT_DOUBLE_EQ(sine.segmentWidth, QmNumerics::kPi / 16.0);
    for (double x = 0.0; x <= QmNumerics::kPi; x += 0.01)
        EXPECT_NEAR(sine.At(x), std::sin(x), 1e-7) << x;
    // Segment bounds follow min + k * width.
    EXPECT_EQ(sine.approximations[16].xMin, std::fma(QmNumerics::kPi / 16.0, 16.0, 0.0));
}

TEST(PiecewiseChebyshevApproximation, DerivativeCheckUsesTheDerivativeFunction)
{
    PiecewiseChebyshevApproximation sine([](double x) { return std::sin(x); }, 0.0, 1.0, 4, 6, true);
    sine.derivativeFunction = [](double x) { return std::cos(x); };
    const ChebyshevApproximation record = sine.CreateApproximant(1);
    // With a derivative function the slope is its own fit, not the derivative
    // of the value polynomial.
    EXPECT_EQ(record.derivative.size(), 6u);
    EXPECT_NEAR(record.SlopeAt(0.3), std::cos(0.3), 1e-9);
    EXPECT_GT(sine.maxDerivativeError, 0.0);
    EXPECT_LT(sine.maxDerivativeError, 1e-9);
    EXPECT_TRUE(std::isfinite(sine.maxDerivativeErrorX));

    // A derivative function that six terms cannot follow (a step inside
    // segment 2, [0.5, 0.75]) fails the check.
    sine.derivativeFunction = [](double x) { return x < 0.6 ? 0.0 : 1.0; };
    try
    {
        sine.CreateApproximant(2);
        FAIL() << "expected the derivative check to fail";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Chebyshev derivative approximation failed.");
    }
}

TEST(PiecewiseChebyshevApproximation, CalculateErrorNeedsTheFunction)
{
    const PiecewiseChebyshevApproximation ready = QmNumerics::gTubeStageApproximation;
    PiecewiseChebyshevApproximation copy(ready);
    EXPECT_THROW(copy.CalculateError(copy.approximations[0], -10.0, -9.9), std::bad_function_call);
}

TEST(PiecewiseChebyshevApproximation, RejectsShapesThatWouldDivideByZero)
{
    const auto f = [](double x) { return x; };
    EXPECT_THROW(PiecewiseChebyshevApproximation(f, 0.0, 1.0, 0, 3, false), std::invalid_argument);
    EXPECT_THROW(PiecewiseChebyshevApproximation(f, 1.0, 1.0, 4, 3, false), std::invalid_argument);
    EXPECT_THROW(PiecewiseChebyshevApproximation(f, kNaN, 1.0, 4, 3, false), std::invalid_argument);
    EXPECT_THROW(PiecewiseChebyshevApproximation(f, 0.0, kInf, 4, 3, false), std::invalid_argument);
    const std::vector<ChebyshevApproximation> three(3);
    EXPECT_THROW(PiecewiseChebyshevApproximation(0.0, 1.0, 4, 3, three), std::invalid_argument);
}

// A two-segment approximation of y = 3 + 2x on [0, 1] from ready records,
// with an extra record beyond max that has a different slope, so that the
// record each evaluation uses can be told apart.
PiecewiseChebyshevApproximation Line(double min, double max)
{
    // On [a, b], 3 + 2x = (3 + (a + b)) + (b - a) t; slope 2.
    auto record = [](double a, double b, double slope) {
        return ChebyshevApproximation(a, b, Polynomial{3.0 + (a + b), b - a}, Polynomial{slope});
    };
    return PiecewiseChebyshevApproximation(min, max, 2, 2,
                                           {record(0.0, 0.5, 2.0), record(0.5, 1.0, 2.0), record(1.0, 1.5, 7.0)});
}

TEST(PiecewiseChebyshevApproximation, EvaluationInsideAtEndsAndOutside)
{
    const PiecewiseChebyshevApproximation line = Line(0.0, 1.0);
    EXPECT_EQ(line.At(0.0), 3.0);  // record 0 at t = -1
    EXPECT_EQ(line.At(0.25), 3.5);
    EXPECT_EQ(line.At(0.75), 4.5);
    EXPECT_EQ(line.At(1.0), 5.0);  // the extra record at t = -1
    // Outside: a straight line with the slope of the end record.
    EXPECT_EQ(line.At(-1.0), 1.0);
    EXPECT_EQ(line.At(-3.0), -3.0);
    EXPECT_EQ(line.At(2.0), 5.0 + 7.0);
    EXPECT_EQ(line.At(3.0), 5.0 + 14.0);
    EXPECT_TRUE(std::isnan(line.At(kNaN)));
    EXPECT_EQ(line.At(kInf), kInf);
    EXPECT_EQ(line.At(-kInf), -kInf);
}

TEST(PiecewiseChebyshevApproximation, EmptySlopeGivesTheEndValueOutside)
{
    std::vector<ChebyshevApproximation> records{ChebyshevApproximation(0.0, 1.0, Polynomial{1.5, 0.5}, Polynomial()),
                                                ChebyshevApproximation(1.0, 2.0, Polynomial{9.0, 1.0}, Polynomial())};
    const PiecewiseChebyshevApproximation p(0.0, 1.0, 1, 2, records);
    EXPECT_EQ(p.At(-5.0), 1.0);
    EXPECT_EQ(p.At(-kInf), 1.0);
    EXPECT_EQ(p.At(7.0), 8.0);
}

TEST(PiecewiseChebyshevApproximation, ReversedRangeFailsForEveryX)
{
    const PiecewiseChebyshevApproximation reversed = Line(1.0, 0.0);
    for (double x : {-1.0, 0.0, 0.5, 1.0, 2.0, kNaN, kInf})
    {
        try
        {
            (void)reversed.At(x);
            ADD_FAILURE() << "expected a failure at " << x;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "Invalid argument.");
        }
    }
}

TEST(PiecewiseChebyshevApproximation, TestFunctionIsFittedExactly)
{
    // (x + 10)^2 is a quadratic: three terms per segment reproduce it.
    const PiecewiseChebyshevApproximation square(QmNumerics::testFunction, -10.0, 10.0, 8, 3, true);
    EXPECT_LT(square.maxError, 1e-12);
    for (double x = -10.0; x <= 10.0; x += 0.37)
        EXPECT_NEAR(square.At(x), (x + 10.0) * (x + 10.0), 1e-11) << x;
}

}  // namespace
