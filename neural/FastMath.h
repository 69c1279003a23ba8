// Scalar maths shared by every network: the rational tanh approximation the
// model files were trained against, and the logistic built on it. Written as
// plain expressions in a fixed order so that a loop over them vectorises and
// gives the same bits in the baseline and the x86-64-v3 build.
#pragma once

#include <cmath>

namespace vorn::neural {

// Rational approximation of tanh; exceeds 1 slightly for |x| > 8.56 and must
// not be clamped (trained models rely on its exact shape).
inline float FastTanh(float x)
{
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float num =
        x * (2.45550750702956f + 2.45550750702956f * a + (0.893229853513558f + 0.821226666969744f * a) * x2);
    const float den = 2.44506634652299f + (2.44506634652299f + x2) * std::fabs(x + 0.814642734961073f * x * a);
    return num / den;
}

inline float FastSigmoid(float x)
{
    return 0.5f * (FastTanh(0.5f * x) + 1.0f);
}

// The exact logistic in float.
inline float Logistic(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

}  // namespace vorn::neural
