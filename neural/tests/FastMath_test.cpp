// The rational tanh the model files were trained against, its documented
// values, and the vector form's agreement with the scalar one.
#include "neural/FastMath.h"
#include "neural/LstmCell.h"
#include "neural/Simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vorn::neural {
namespace {

// The formula exactly as the model files define it, without any guard.
float PlainFormula(float x)
{
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float num =
        x * (2.45550750702956f + 2.45550750702956f * a + (0.893229853513558f + 0.821226666969744f * a) * x2);
    const float den = 2.44506634652299f + (2.44506634652299f + x2) * std::fabs(x + 0.814642734961073f * x * a);
    return num / den;
}

// Arguments over the whole float range: every power of two, with neighbours,
// plus the points around the formula's overflow and the infinities.
std::vector<float> WideArguments()
{
    std::vector<float> xs;
    for (int e = -149; e <= 127; ++e)
    {
        const float p = std::ldexp(1.0f, e);
        for (float x : {p, std::nextafter(p, 0.0f), 1.37f * p, std::nextafter(p, 1e38f)})
            if (std::isfinite(x))
            {
                xs.push_back(x);
                xs.push_back(-x);
            }
    }
    for (float x = 0.999f * kFastTanhLimit; x < 1.001f * kFastTanhLimit; x = std::nextafter(x, 1e38f))
    {
        xs.push_back(x);
        xs.push_back(-x);
    }
    xs.push_back(std::numeric_limits<float>::infinity());
    xs.push_back(-std::numeric_limits<float>::infinity());
    xs.push_back(std::numeric_limits<float>::max());
    while (xs.size() % simd::kWidth != 0)
        xs.push_back(0.0f);
    return xs;
}

TEST(FastTanh, DocumentedShape)
{
    double worst = 0.0, where = 0.0;
    for (int i = -40000; i <= 40000; ++i)
    {
        const float x = static_cast<float>(i) * 1e-4f;
        const double e = std::fabs(FastTanh(x) - std::tanh(static_cast<double>(x)));
        if (e > worst)
        {
            worst = e;
            where = std::fabs(x);
        }
    }
    EXPECT_NEAR(worst, 4.4e-4, 0.2e-4);
    EXPECT_NEAR(where, 0.58, 0.05);
    EXPECT_NEAR(FastTanh(10.0f), 1.00033f, 2e-5f);
    EXPECT_NEAR(FastTanh(20.0f), 1.0027f, 1e-4f);
    EXPECT_NEAR(FastTanh(1e6f), 0.821226666969744 / 0.814642734961073, 1e-5);
    EXPECT_EQ(FastTanh(0.0f), 0.0f);
    EXPECT_EQ(FastTanh(-0.7f), -FastTanh(0.7f));
    EXPECT_FLOAT_EQ(FastSigmoid(0.0f), 0.5f);
}

// Finite for every argument: the formula's own value wherever it is finite,
// and beyond its overflow (|x| > 4.51e9) the value it saturates at, not NaN.
TEST(FastTanh, FiniteEverywhereAndEqualToTheFormulaWhereItIsFinite)
{
    const float limitValue = PlainFormula(kFastTanhLimit);
    ASSERT_TRUE(std::isfinite(limitValue));
    EXPECT_FALSE(std::isfinite(PlainFormula(std::nextafter(kFastTanhLimit, 1e38f))));
    for (float x : WideArguments())
    {
        const float y = FastTanh(x);
        const float plain = PlainFormula(x);
        const float expected = std::isfinite(plain) ? plain : std::copysign(limitValue, x);
        ASSERT_EQ(y, expected) << x;
    }
    EXPECT_TRUE(std::isnan(FastTanh(std::numeric_limits<float>::quiet_NaN())));
}

// The logistic stays in [0, 1] (where the tanh exceeds 1 it would reach
// 1.004 and -0.004): the formula's own values up to kFastSigmoidLimit, where
// it reaches 1, and 1 or 0 beyond.
TEST(FastSigmoid, StaysWithinZeroAndOne)
{
    for (float x : WideArguments())
    {
        const float s = FastSigmoid(x);
        ASSERT_GE(s, 0.0f) << x;
        ASSERT_LE(s, 1.0f) << x;
        if (std::fabs(x) <= kFastSigmoidLimit)
        {
            ASSERT_EQ(s, 0.5f * (PlainFormula(0.5f * x) + 1.0f)) << x;
        }
        else
        {
            ASSERT_EQ(s, x > 0.0f ? 1.0f : 0.0f) << x;
        }
    }
    // Every argument below the limit, where the tanh of x / 2 comes near 1.
    for (float y = 8.0f; y <= 0.5f * kFastSigmoidLimit; y = std::nextafter(y, 1e38f))
        ASSERT_LE(PlainFormula(y), 1.0f) << y;
    // ... and the limit is as high as that allows: the tanh exceeds 1 within
    // a few floats above it.
    float above = 0.5f * kFastSigmoidLimit;
    for (int i = 0; i < 8 && PlainFormula(above) <= 1.0f; ++i)
        above = std::nextafter(above, 1e38f);
    EXPECT_GT(PlainFormula(above), 1.0f);
    EXPECT_EQ(FastSigmoid(kFastSigmoidLimit), 1.0f);
    EXPECT_EQ(FastSigmoid(40.0f), 1.0f);
    EXPECT_EQ(FastSigmoid(-40.0f), 0.0f);
    EXPECT_LT(FastSigmoid(17.0f), 1.0f);
}

// Same bits lane by lane as the scalar function, over the whole float range.
TEST(FastTanh, VectorFormEqualsScalarEverywhere)
{
    const std::vector<float> xs = WideArguments();
    for (size_t i = 0; i < xs.size(); i += simd::kWidth)
    {
        float out[simd::kWidth];
        simd::Store(out, simd::FastTanh(simd::Load(&xs[i])));
        for (int k = 0; k < simd::kWidth; ++k)
            ASSERT_EQ(out[k], FastTanh(xs[i + k])) << xs[i + k];
        simd::Store(out, simd::FastSigmoid(simd::Load(&xs[i])));
        for (int k = 0; k < simd::kWidth; ++k)
            ASSERT_EQ(out[k], FastSigmoid(xs[i + k])) << xs[i + k];
    }
}

// Same bits lane by lane as the scalar function.
TEST(FastTanh, VectorFormEqualsScalar)
{
    for (int i = -20000; i < 20000; i += simd::kWidth)
    {
        float in[simd::kWidth], out[simd::kWidth];
        for (int k = 0; k < simd::kWidth; ++k)
            in[k] = static_cast<float>(i + k) * 7.3e-4f;
        simd::Store(out, simd::FastTanh(simd::Load(in)));
        for (int k = 0; k < simd::kWidth; ++k)
            ASSERT_EQ(out[k], FastTanh(in[k])) << in[k];
        simd::Store(out, simd::FastSigmoid(simd::Load(in)));
        for (int k = 0; k < simd::kWidth; ++k)
            ASSERT_EQ(out[k], FastSigmoid(in[k])) << in[k];
    }
}

// The multiply-add forms of the kernels (fused in the x86-64-v3
// build): the same bits as the plain forms in the baseline build, a rounding
// apart in the x86-64-v3 build, the logistic within [0, 1], over the whole range.
TEST(FastTanh, RecurrentLaneFormsFollowThePlainForms)
{
    const std::vector<float> xs = WideArguments();
    for (size_t i = 0; i + simd::kWidth <= xs.size(); i += simd::kWidth)
    {
        float t[simd::kWidth], s[simd::kWidth];
        simd::Store(t, FastLstmMaths::Tanh(simd::Load(&xs[i])));
        simd::Store(s, FastLstmMaths::Sigmoid(simd::Load(&xs[i])));
        for (int k = 0; k < simd::kWidth; ++k)
        {
            const float x = xs[i + k];
#if defined(__FMA__)
            ASSERT_NEAR(t[k], FastTanh(x), 4e-7f) << x;
            ASSERT_NEAR(simd::FastTanhMulAdd(x), FastTanh(x), 4e-7f) << x;
            ASSERT_EQ(simd::FastTanhMulAdd(x), t[k]) << x;  // one form, lane or single
            ASSERT_NEAR(s[k], FastSigmoid(x), 4e-7f) << x;
            ASSERT_GE(s[k], 0.0f) << x;
            ASSERT_LE(s[k], 1.0f) << x;
#else
            ASSERT_EQ(t[k], FastTanh(x)) << x;
            ASSERT_EQ(simd::FastTanhMulAdd(x), FastTanh(x)) << x;
            ASSERT_EQ(s[k], FastSigmoid(x)) << x;
#endif
        }
    }
    // The fused form too stays within [0, 1] below the limit, where the tanh
    // of x / 2 comes near 1.
    for (float y = 16.0f; y <= kFastSigmoidLimit;)
    {
        float in[simd::kWidth], out[simd::kWidth];
        for (int k = 0; k < simd::kWidth; ++k, y = std::nextafter(y, 1e38f))
            in[k] = std::min(y, kFastSigmoidLimit);
        simd::Store(out, FastLstmMaths::Sigmoid(simd::Load(in)));
        for (int k = 0; k < simd::kWidth; ++k)
            ASSERT_LE(out[k], 1.0f) << in[k];
        for (float& v : in)
            v = -v;
        simd::Store(out, FastLstmMaths::Sigmoid(simd::Load(in)));
        for (int k = 0; k < simd::kWidth; ++k)
            ASSERT_GE(out[k], 0.0f) << in[k];
    }
}

}  // namespace
}  // namespace vorn::neural
