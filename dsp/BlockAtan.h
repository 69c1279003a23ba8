// The arctangent of a block of doubles, four at a time, for loops that would
// otherwise call std::atan once per sample. Agrees with std::atan to within a
// few units in the last place: |x| above 1 is folded to 1 / |x| (atan x =
// pi/2 - atan(1/x)), above tan(pi/8) to t = (r - 1) / (r + 1) (atan r = pi/4 +
// atan t), and atan t for |t| <= tan(pi/8) is the series t - t^3/3 + t^5/5 -
// ... to its 21st term (the rest is below 1e-18). Allocates nothing.
#pragma once

#include <cstddef>
#include <cstring>

namespace vorn {

namespace block_atan {

typedef double Four __attribute__((vector_size(32)));

// [any] Four arctangents; in and out may be the same four doubles. (Vectors
// go in and out through memory, so no vector crosses a call.)
inline void Atan4(const double* in, double* out)
{
    Four x;
    std::memcpy(&x, in, sizeof x);
    constexpr double kHalfPi = 1.57079632679489661923;
    constexpr double kQuarterPi = 0.78539816339744830962;
    constexpr double kTanEighthPi = 0.41421356237309504880;
    constexpr int kTerms = 21;
    const Four zero = {0.0, 0.0, 0.0, 0.0};
    const Four one = zero + 1.0;
    const Four a = x < zero ? -x : x;
    const auto big = a > one;
    // 1 / a is computed in every lane; the lanes at 0 never use it.
    const Four r = big ? one / a : a;
    const auto mid = r > kTanEighthPi;
    const Four t = mid ? (r - 1.0) / (r + 1.0) : r;
    const Four t2 = t * t;
    // atan t = t x sum over k of (-1)^k t^(2k) / (2k + 1), by Horner's rule.
    auto coefficient = [](int k) { return (k % 2 == 0 ? 1.0 : -1.0) / (2 * k + 1); };
    Four sum = zero + coefficient(kTerms - 1);
    for (int k = kTerms - 2; k >= 0; --k)
        sum = sum * t2 + coefficient(k);
    Four v = t * sum;
    v = mid ? v + kQuarterPi : v;
    v = big ? kHalfPi - v : v;
    v = x < zero ? -v : v;
    std::memcpy(out, &v, sizeof v);
}

}  // namespace block_atan

// [any] y[i] = atan(x[i]) for i < n; x and y may be the same array.
inline void AtanBlock(const double* x, double* y, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        block_atan::Atan4(x + i, y + i);
    if (i < n)
    {
        double v[4] = {0.0, 0.0, 0.0, 0.0};
        std::memcpy(v, x + i, sizeof(double) * (n - i));
        block_atan::Atan4(v, v);
        std::memcpy(y + i, v, sizeof(double) * (n - i));
    }
}

}  // namespace vorn
