// Float vectors for the convolution sections' transforms and products: eight
// lanes (one AVX register) in the x86-64-v3 build, four (one SSE register) in
// the baseline build. Products and sums are rounded apart in both builds.
#pragma once

#include <cstddef>
#include <cstring>

namespace QmNumerics::Implementation::lanes {

#if defined(__AVX__)
inline constexpr size_t kWidth = 8;
typedef float Floats __attribute__((vector_size(32)));
typedef int Indices __attribute__((vector_size(32)));
inline constexpr Indices kReversed{7, 6, 5, 4, 3, 2, 1, 0};
#else
inline constexpr size_t kWidth = 4;
typedef float Floats __attribute__((vector_size(16)));
typedef int Indices __attribute__((vector_size(16)));
inline constexpr Indices kReversed{3, 2, 1, 0};
#endif

inline Floats Load(const float* p)
{
    Floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store(float* p, Floats v)
{
    std::memcpy(p, &v, sizeof v);
}

// Lanes p[kWidth - 1] ... p[0].
inline Floats LoadReversed(const float* p)
{
    return __builtin_shuffle(Load(p), kReversed);
}

inline void StoreReversed(float* p, Floats v)
{
    Store(p, __builtin_shuffle(v, kReversed));
}

}  // namespace QmNumerics::Implementation::lanes
