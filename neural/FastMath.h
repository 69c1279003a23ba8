// Scalar maths shared by every network: the rational tanh approximation the
// model files were trained against, and the logistic built on it. Written as
// plain expressions in a fixed order so that a loop over them vectorises and
// gives the same bits in the baseline and the x86-64-v3 build.
#pragma once

#include <algorithm>
#include <cmath>

namespace vorn::neural {

// Largest argument for which the rational tanh's numerator and denominator
// stay finite in float (both grow as x^4). Beyond it they overflow to inf/inf;
// clamping the argument there keeps every finite value of the formula and
// saturates at the value it already has (about 1.0081) instead of giving NaN.
constexpr float kFastTanhLimit = 0x1.0cebbp+32f;  // 4.5117399e9

// Rational approximation of tanh; exceeds 1 slightly for |x| > 8.56 and must
// not be clamped (trained models rely on its exact shape). Finite for every
// finite or infinite argument; NaN stays NaN.
inline float FastTanh(float x)
{
    x = std::min(std::max(x, -kFastTanhLimit), kFastTanhLimit);
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float num =
        x * (2.45550750702956f + 2.45550750702956f * a + (0.893229853513558f + 0.821226666969744f * a) * x2);
    const float den = 2.44506634652299f + (2.44506634652299f + x2) * std::fabs(x + 0.814642734961073f * x * a);
    return num / den;
}

// Largest argument up to which the logistic below stays within [0, 1]: the
// rational tanh of x / 2 first exceeds 1 just above this (x / 2 = 8.5609) and
// equals 1 here, in the plain form and within a rounding in the fused form.
constexpr float kFastSigmoidLimit = 0x1.11f2aap+4f;  // 17.121744

// The logistic from the rational tanh. Where that tanh leaves [-1, 1] the
// formula would reach 1.004 or -0.004: a forget gate above 1 grows an LSTM's
// cell state without bound. The argument is held within kFastSigmoidLimit,
// which keeps the formula's values inside and gives 1 (0) beyond. Clamping
// the argument rather than the result does both jobs: the tanh then never
// sees an argument near its overflow either.
inline float FastSigmoid(float x)
{
    x = std::min(std::max(x, -kFastSigmoidLimit), kFastSigmoidLimit);
    return 0.5f * (FastTanh(0.5f * x) + 1.0f);
}

// The exact logistic in float.
inline float Logistic(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

}  // namespace vorn::neural
