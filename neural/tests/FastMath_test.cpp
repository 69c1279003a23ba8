// The rational tanh the model files were trained against, its documented
// values, and the vector form's agreement with the scalar one.
#include "neural/FastMath.h"
#include "neural/Simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vorn::neural {
namespace {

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

}  // namespace
}  // namespace vorn::neural
