// The vector type the kernels are written in: 8 floats in the x86-64-v3 build
// (AVX), 4 in the baseline build (SSE). Only lane-wise IEEE operations are
// used, so a value computed in a lane has the same bits as the scalar
// expression. The one exception is MulAdd, for the matrix and recurrent
// kernels alone: fused in the x86-64-v3 build, so those kernels' sums differ
// from the baseline build's by rounding (both within the reference tolerance).
#pragma once

#include "neural/FastMath.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorn::neural::simd {

#if defined(__AVX__)
constexpr int kWidth = 8;
typedef float Vec __attribute__((vector_size(32)));
typedef float VecU __attribute__((vector_size(32), aligned(4)));
typedef int VecI __attribute__((vector_size(32)));
#else
constexpr int kWidth = 4;
typedef float Vec __attribute__((vector_size(16)));
typedef float VecU __attribute__((vector_size(16), aligned(4)));
typedef int VecI __attribute__((vector_size(16)));
#endif

inline Vec Load(const float* p)
{
    return *reinterpret_cast<const VecU*>(p);
}
inline void Store(float* p, Vec v)
{
    *reinterpret_cast<VecU*>(p) = v;
}
// a * b + c. Fused (one rounding) in the x86-64-v3 build; a multiply then an
// add in the baseline build. Only the matrix and recurrent kernels call it
// (the instruction check holds every other function to plain operations).
#if defined(__FMA__)
inline Vec MulAdd(Vec a, Vec b, Vec c)
{
    return __builtin_ia32_vfmaddps256(a, b, c);
}
inline float MulAdd(float a, float b, float c)
{
    return __builtin_fmaf(a, b, c);
}
#else
inline Vec MulAdd(Vec a, Vec b, Vec c)
{
    return a * b + c;
}
inline float MulAdd(float a, float b, float c)
{
    return a * b + c;
}
#endif

// Written as an initialiser: the element-by-element form compiled to lane
// inserts through the stack inside the matrix kernel (three times slower).
inline Vec Splat(float s)
{
#if defined(__AVX__)
    return Vec{s, s, s, s, s, s, s, s};
#else
    return Vec{s, s, s, s};
#endif
}
inline Vec Abs(Vec x)
{
    return reinterpret_cast<Vec>(reinterpret_cast<VecI>(x) & 0x7fffffff);
}

// Lane-wise std::min / std::max (a NaN in the first argument stays): one
// instruction each, which the compiler does not find for a conditional.
// The instructions give their second operand when either is NaN.
inline Vec Min(Vec a, Vec b)
{
#if defined(__AVX__)
    return __builtin_ia32_minps256(b, a);
#else
    return __builtin_ia32_minps(b, a);
#endif
}
inline Vec Max(Vec a, Vec b)
{
#if defined(__AVX__)
    return __builtin_ia32_maxps256(b, a);
#else
    return __builtin_ia32_maxps(b, a);
#endif
}

// The sum of the lanes, always in the same order: the halves added lane by
// lane down to four, then (0 + 2) + (1 + 3).
inline float SumLanes(Vec v)
{
    typedef float Vec4 __attribute__((vector_size(16)));
#if defined(__AVX__)
    const Vec4 a = __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
#else
    const Vec4 a = v;
#endif
    return (a[0] + a[2]) + (a[1] + a[3]);
}

// FastTanh (FastMath.h) lane by lane, same operation order.
inline Vec FastTanh(Vec x)
{
    x = Min(Max(x, Splat(-kFastTanhLimit)), Splat(kFastTanhLimit));
    const Vec a = Abs(x);
    const Vec x2 = x * x;
    const Vec num = x * (Splat(2.45550750702956f) + Splat(2.45550750702956f) * a +
                         (Splat(0.893229853513558f) + Splat(0.821226666969744f) * a) * x2);
    const Vec den =
        Splat(2.44506634652299f) + (Splat(2.44506634652299f) + x2) * Abs(x + Splat(0.814642734961073f) * x * a);
    return num / den;
}
// The rational tanh for |x| <= kFastTanhLimit written with MulAdd where the
// formula has a multiply then an add: the same bits as FastTanh in the
// baseline build, a rounding apart per pair in the x86-64-v3 build, and
// fewer instructions there. For the kernels, lane by lane and for single
// samples (the same bits either way).
inline Vec RationalTanhMulAdd(Vec x)
{
    const Vec a = Abs(x);
    const Vec x2 = x * x;
    const Vec num = x * MulAdd(MulAdd(Splat(0.821226666969744f), a, Splat(0.893229853513558f)), x2,
                               MulAdd(Splat(2.45550750702956f), a, Splat(2.45550750702956f)));
    const Vec den = MulAdd(Splat(2.44506634652299f) + x2, Abs(MulAdd(Splat(0.814642734961073f) * x, a, x)),
                           Splat(2.44506634652299f));
    return num / den;
}
inline float RationalTanhMulAdd(float x)
{
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float num = x * MulAdd(MulAdd(0.821226666969744f, a, 0.893229853513558f), x2,
                                 MulAdd(2.45550750702956f, a, 2.45550750702956f));
    const float den =
        MulAdd(2.44506634652299f + x2, std::fabs(MulAdd(0.814642734961073f * x, a, x)), 2.44506634652299f);
    return num / den;
}
// FastTanh (finite for every argument) in that form.
inline Vec FastTanhMulAdd(Vec x)
{
    return RationalTanhMulAdd(Min(Max(x, Splat(-kFastTanhLimit)), Splat(kFastTanhLimit)));
}
inline float FastTanhMulAdd(float x)
{
    return RationalTanhMulAdd(std::min(std::max(x, -kFastTanhLimit), kFastTanhLimit));
}

inline Vec FastSigmoid(Vec x)
{
    x = Min(Max(x, Splat(-kFastSigmoidLimit)), Splat(kFastSigmoidLimit));
    return Splat(0.5f) * (FastTanh(Splat(0.5f) * x) + Splat(1.0f));
}

}  // namespace vorn::neural::simd

#pragma GCC diagnostic pop
