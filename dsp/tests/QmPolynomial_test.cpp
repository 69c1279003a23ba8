// QmNumerics::Polynomial, the Chebyshev polynomials and the rational
// polynomial constants.
#include "dsp/QmPolynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dsp/QmChebyshevPolynomial.h"
#include "dsp/QmRationalPolynomial.h"

namespace {

using QmNumerics::ChebyshevPolynomial;
using QmNumerics::Polynomial;
using QmNumerics::RationalPolynomial;
using Coefficients = std::vector<double>;

// Checks polynomial arithmetic in the power basis, lowest power first, then builds on it for the
// Chebyshev polynomials and the numerator and denominator of rational constants. Coefficient
// vectors are compared exactly, including their length, because an empty polynomial and a single
// 0.0 are distinct results here. Only the cosine comparison needs a tolerance.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(QmPolynomial, Constants)
{
    EXPECT_EQ(Polynomial::One.Coefficients(), (Coefficients{1.0}));
    // Zero has one coefficient; it is not the empty polynomial.
    EXPECT_EQ(Polynomial::Zero.Coefficients(), (Coefficients{0.0}));
}

// Trailing zeros are removed only when both operands have the same length. So {1} + {0, 0} stays
// {1, 0}, and {0, 1} - {0, 1, 0} keeps three zeros. Zero + Zero has equal lengths of one and
// shrinks to empty, while empty + Zero has lengths 0 and 1 and keeps its 0.0.
TEST(QmPolynomial, SumAndDifferenceRules)
{
    struct Case
    {
        const char* name;
        Polynomial result;
        Coefficients expected;
    } cases[] = {
        {"equal lengths cancelling fully", Polynomial{1.0, 2.0} + Polynomial{-1.0, -2.0}, {}},
        {"equal lengths, top cancels", Polynomial{1.0, 2.0} + Polynomial{0.0, -2.0}, {1.0}},
        {"different lengths padded", Polynomial{1.0} + Polynomial{0.0, 3.0}, {1.0, 3.0}},
        {"different lengths keep a zero top", Polynomial{1.0} + Polynomial{0.0, 0.0}, {1.0, 0.0}},
        {"different lengths cancelling stay long", Polynomial{0.0, 1.0} - Polynomial{0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}},
        {"difference of equals is empty", Polynomial{4.0, 5.0} - Polynomial{4.0, 5.0}, {}},
        {"Zero + Zero is empty", Polynomial::Zero + Polynomial::Zero, {}},
        {"empty + Zero", Polynomial() + Polynomial::Zero, {0.0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result.Coefficients(), c.expected) << c.name;
}

TEST(QmPolynomial, ProductMultipleAndDerivative)
{
    EXPECT_EQ((Polynomial{1.0, 1.0} * Polynomial{1.0, -1.0}).Coefficients(), (Coefficients{1.0, 0.0, -1.0}));
    EXPECT_EQ((Polynomial{0.0, 2.0} * Polynomial{0.0, 1.0}).Coefficients(), (Coefficients{0.0, 0.0, 2.0}));
    EXPECT_TRUE((Polynomial() * Polynomial{1.0, 2.0}).empty());

    EXPECT_EQ((Polynomial{1.0, -2.0} * 3.0).Coefficients(), (Coefficients{3.0, -6.0}));
    // A factor of zero or NaN collapses the result to the single coefficient 0.0 instead of
    // scaling each entry, so NaN does not spread. An empty polynomial stays empty under an
    // ordinary factor.
    EXPECT_EQ((Polynomial{1.0, -2.0} * 0.0).Coefficients(), (Coefficients{0.0}));
    EXPECT_EQ((Polynomial{1.0, -2.0} * kNaN).Coefficients(), (Coefficients{0.0}));
    EXPECT_TRUE((Polynomial() * 2.0).empty());

    EXPECT_EQ((Polynomial{5.0, 3.0, 2.0, 1.0}.Derivative().Coefficients()), (Coefficients{3.0, 4.0, 3.0}));
    // The two short cases differ: a constant has an empty derivative, but the derivative of the
    // empty polynomial is the single coefficient 0.0.
    EXPECT_TRUE(Polynomial{7.0}.Derivative().empty());
    EXPECT_EQ(Polynomial().Derivative().Coefficients(), (Coefficients{0.0}));
}

TEST(QmPolynomial, Evaluation)
{
    EXPECT_EQ(Polynomial().Evaluate(3.0), 0.0);
    EXPECT_EQ(Polynomial{2.5}.Evaluate(1e9), 2.5);
    // 1 + 2 * 2 + 3 * 4 = 17; at -1 the sum is 1 - 2 + 3 = 2.
    EXPECT_EQ((Polynomial{1.0, 2.0, 3.0}).Evaluate(2.0), 17.0);
    EXPECT_EQ((Polynomial{1.0, 2.0, 3.0}).Evaluate(-1.0), 2.0);
    EXPECT_TRUE(std::isnan(Polynomial{1.0, 1.0}.Evaluate(kNaN)));
}

TEST(ChebyshevPolynomial, PowerBasisTable)
{
    // Row n follows from T(n) = 2x T(n-1) - T(n-2). For T4 that is 2x(4x^3 - 3x) - (2x^2 - 1) =
    // 8x^4 - 8x^2 + 1.
    const Coefficients expected[] = {
        {1.0},
        {0.0, 1.0},
        {-1.0, 0.0, 2.0},
        {0.0, -3.0, 0.0, 4.0},
        {1.0, 0.0, -8.0, 0.0, 8.0},
        {0.0, 5.0, 0.0, -20.0, 0.0, 16.0},
    };
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(ChebyshevPolynomial::Tn(n).Coefficients(), expected[n]) << "T" << n;
    EXPECT_EQ(ChebyshevPolynomial::T0.Coefficients(), expected[0]);
    EXPECT_EQ(ChebyshevPolynomial::T1.Coefficients(), expected[1]);
}

TEST(ChebyshevPolynomial, MatchesCosineDefinition)
{
    // T_n(cos a) = cos(n a), for the degrees the generator uses and more.
    for (int n : {2, 5, 9, 16})
    {
        const Polynomial t = ChebyshevPolynomial::Tn(n);
        EXPECT_EQ(t.size(), static_cast<size_t>(n) + 1);
        // The angles keep cos(a) within [-1, 1], where the definition holds. T16 has coefficients
        // of alternating sign with a leading 32768, so large terms cancel to a value of at most 1
        // and rounding error grows; hence 1e-9 rather than equality.
        for (double a = 0.0; a <= 3.14; a += 0.1)
            EXPECT_NEAR(t.Evaluate(std::cos(a)), std::cos(n * a), 1e-9) << "T" << n << " at angle " << a;
    }
}

TEST(ChebyshevPolynomial, NegativeDegreeIsRejected)
{
    EXPECT_THROW(ChebyshevPolynomial::Tn(-1), std::invalid_argument);
}

TEST(RationalPolynomial, ConstantsAndConstruction)
{
    EXPECT_EQ(RationalPolynomial::One.numerator.Coefficients(), (Coefficients{1.0}));
    EXPECT_EQ(RationalPolynomial::Zero.numerator.Coefficients(), (Coefficients{0.0}));
    // The denominators are copies of Polynomial::One: had the rational
    // constants been built before it, they would be empty.
    EXPECT_EQ(RationalPolynomial::One.denominator.Coefficients(), (Coefficients{1.0}));
    EXPECT_EQ(RationalPolynomial::Zero.denominator.Coefficients(), (Coefficients{1.0}));

    // A plain number becomes the numerator over a denominator of 1.
    const RationalPolynomial r(-2.5);
    EXPECT_EQ(r.numerator.Coefficients(), (Coefficients{-2.5}));
    EXPECT_EQ(r.denominator.Coefficients(), (Coefficients{1.0}));
}

}  // namespace
