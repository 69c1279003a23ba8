// vorn::Polynomial: sums, differences and products always come back without
// trailing zero (or NaN) coefficients.
#include "dsp/Polynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using vorn::Polynomial;
using Coefficients = std::vector<double>;

// Applies the polynomial operators and ReduceVector to small inputs and compares the resulting
// coefficients, lowest power first, with expected vectors. In the table test, Op selects the
// operator that joins a and b of a row. The other tests check that operands keep their own
// trailing zeros, that trimming works on a bare vector, and how products round.
enum class Op
{
    Add,
    Subtract,
    Multiply
};

struct Case
{
    const char* name;
    Polynomial a;
    Op op;
    Polynomial b;
    Coefficients expected;
};

TEST(VornPolynomial, ArithmeticTable)
{
    const Case cases[] = {
        {"one times one", Polynomial::ONE, Op::Multiply, Polynomial::ONE, {1.0}},
        {"zero plus zero", Polynomial::ZERO, Op::Add, Polynomial::ZERO, {}},
        {"(1+x)(1-x): trailing product zero removed", {1.0, 1.0}, Op::Multiply, {1.0, -1.0}, {1.0, 0.0, -1.0}},
        {"(1+x)-(1+x)", {1.0, 1.0}, Op::Subtract, {1.0, 1.0}, {}},
        {"x^2 + (-x^2)", {0.0, 0.0, 1.0}, Op::Add, {0.0, 0.0, -1.0}, {}},
        {"(1,0,0) reduces to (1)", {1.0, 0.0, 0.0}, Op::Add, Polynomial::ZERO, {1.0}},
        {"shorter operand padded", {1.0}, Op::Subtract, {0.0, 0.0, 3.0}, {1.0, 0.0, -3.0}},
        {"times zero polynomial", {1.0, 2.0}, Op::Multiply, Polynomial::ZERO, {}},
        {"(1+2x)^2", {1.0, 2.0}, Op::Multiply, {1.0, 2.0}, {1.0, 4.0, 4.0}},
        {"inner zero kept", {1.0, 0.0, 1.0}, Op::Add, {1.0}, {2.0, 0.0, 1.0}},
    };
    for (const Case& c : cases)
    {
        const Polynomial result = c.op == Op::Add ? c.a + c.b : c.op == Op::Subtract ? c.a - c.b : c.a * c.b;
        // Exact comparison works here because the rows use small integers, which never round. An
        // empty expected vector is the zero polynomial.
        EXPECT_EQ(result.Coefficients(), c.expected) << c.name;
    }
}

TEST(VornPolynomial, OperandsStayUnchanged)
{
    const Polynomial a{1.0, 0.0, 0.0};
    const Polynomial b{2.0, 3.0};
    (void)(a + b);
    (void)(a - b);
    (void)(a * b);
    EXPECT_EQ(a.Coefficients(), (Coefficients{1.0, 0.0, 0.0}));
    EXPECT_EQ(b.Coefficients(), (Coefficients{2.0, 3.0}));
}

TEST(VornPolynomial, ReduceVectorDropsTrailingZerosAndNaNsOnly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Coefficients v{nan, 1.0, 0.0, nan, -0.0, 0.0};
    vorn::ReduceVector(&v);
    // Trimming passes 0.0, -0.0, NaN and 0.0 from the back and stops at 1.0. The size is asserted
    // first because the next lines index v.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(std::isnan(v[0]));  // a leading NaN stays
    EXPECT_EQ(v[1], 1.0);

    Coefficients all{0.0, nan, -0.0};
    vorn::ReduceVector(&all);
    EXPECT_TRUE(all.empty());
}

TEST(VornPolynomial, ProductAccumulatesWithFusedMultiplyAdd)
{
    // (-1 + a x)(b + x) with a = 1 + 2^-30, b = 1 - 2^-30: the x term is
    // a b - 1 = -2^-60 exactly. Rounding a b first would give 0.
    const double a = 1.0 + std::ldexp(1.0, -30);
    const double b = 1.0 - std::ldexp(1.0, -30);
    // Order counts too: -1 * 1 must be in the x term before a * b is fused in. Fused into 0 first,
    // a * b would round to 1 and the sum would be 0.
    const Polynomial p = Polynomial{-1.0, a} * Polynomial{b, 1.0};
    EXPECT_EQ(p.Coefficients(), (Coefficients{-b, -std::ldexp(1.0, -60), a}));
}

}  // namespace
