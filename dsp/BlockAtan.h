// The arctangent of a block of doubles, several at a time, for loops that
// would otherwise call std::atan once per sample. Agrees with std::atan to
// within a few units in the last place. One division folds |x| onto |t| <=
// tan(pi/8): t = |x| itself up to tan(pi/8), (|x| - 1) / (|x| + 1) up to
// 1 / tan(pi/8) (atan |x| = pi/4 + atan t) and 1 / |x| above that (atan |x| =
// pi/2 - atan t). atan t is t times the series 1 - t^2/3 + t^4/5 - ... to its
// 21st term (the rest is below 1e-18), summed as four interleaved shorter
// series so that the processor overlaps them. Allocates nothing.
#pragma once

#include <cstddef>
#include <cstring>

namespace vorn {

namespace block_atan {

// Four lanes in an AVX register; two in an SSE register where AVX is missing
// (GCC would split a wider vector there lane by lane, slower than the library).
#ifdef __AVX__
constexpr std::size_t kLanes = 4;
#else
constexpr std::size_t kLanes = 2;
#endif
typedef double Lanes __attribute__((vector_size(sizeof(double) * kLanes)));

// Coefficient k of the series in t^2: (-1)^k / (2k + 1).
constexpr double Coefficient(int k)
{
    return (k % 2 == 0 ? 1.0 : -1.0) / (2 * k + 1);
}

// [any] kLanes arctangents; in and out may be the same doubles. (The vector
// goes in and out through memory, so no vector crosses a call.)
inline void AtanLanes(const double* in, double* out)
{
    constexpr double kHalfPi = 1.57079632679489661923;
    constexpr double kQuarterPi = 0.78539816339744830962;
    constexpr double kTanEighthPi = 0.41421356237309504880;
    constexpr double kCotEighthPi = 2.41421356237309504880;
    constexpr int kLastTerm = 20;
    Lanes x;
    std::memcpy(&x, in, sizeof x);
    const Lanes zero = {};
    const Lanes one = zero + 1.0;
    const Lanes a = x < zero ? -x : x;
    const auto big = a > kCotEighthPi;
    const auto mid = a > kTanEighthPi && !big;
    const Lanes num = mid ? a - 1.0 : (big ? one : a);
    const Lanes den = mid ? a + 1.0 : (big ? a : one);
    const Lanes t = num / den;
    const Lanes y = t * t;
    const Lanes y2 = y * y;
    const Lanes y4 = y2 * y2;
    // Series j holds the terms k = j, j + 4, j + 8, ... as a series in y^4.
    Lanes part[4];
    for (int j = 0; j < 4; ++j)
    {
        int k = j;
        while (k + 4 <= kLastTerm)
            k += 4;
        Lanes s = zero + Coefficient(k);
        for (k -= 4; k >= j; k -= 4)
            s = s * y4 + Coefficient(k);
        part[j] = s;
    }
    const Lanes sum = (part[0] + y * part[1]) + y2 * (part[2] + y * part[3]);
    const Lanes p = t * sum;
    Lanes v = big ? kHalfPi - p : (mid ? kQuarterPi + p : p);
    v = x < zero ? -v : v;
    std::memcpy(out, &v, sizeof v);
}

}  // namespace block_atan

// [any] y[i] = atan(x[i]) for i < n; x and y may be the same array.
inline void AtanBlock(const double* x, double* y, std::size_t n)
{
    using block_atan::kLanes;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        block_atan::AtanLanes(x + i, y + i);
    if (i < n)
    {
        double v[kLanes] = {};
        std::memcpy(v, x + i, sizeof(double) * (n - i));
        block_atan::AtanLanes(v, v);
        std::memcpy(y + i, v, sizeof(double) * (n - i));
    }
}

}  // namespace vorn
