#include "convolution/HeadFir.h"

#include <immintrin.h>

namespace QmNumerics::Implementation {

std::vector<float> PaddedHeadTaps(const std::vector<float>& reversedHead)
{
    const size_t d = reversedHead.size();
    const size_t padded = (d + kHeadFirTapBlock - 1) / kHeadFirTapBlock * kHeadFirTapBlock;
    std::vector<float> taps(padded, 0.0f);
    for (size_t i = 0; i < d; ++i)
        taps[padded - d + i] = reversedHead[i];
    return taps;
}

namespace {

#if defined(__AVX2__) && defined(__FMA__)

// Four 8-lane accumulators: 32 taps per step.
inline __attribute__((always_inline)) float DotProduct(const float* taps, const float* x, size_t count)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    for (size_t i = 0; i < count; i += 32)
    {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(taps + i), _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(taps + i + 8), _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(taps + i + 16), _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(taps + i + 24), _mm256_loadu_ps(x + i + 24), a3);
    }
    const __m256 sum8 = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    __m128 sum4 = _mm_add_ps(_mm256_castps256_ps128(sum8), _mm256_extractf128_ps(sum8, 1));
    sum4 = _mm_add_ps(sum4, _mm_movehl_ps(sum4, sum4));
    sum4 = _mm_add_ss(sum4, _mm_shuffle_ps(sum4, sum4, 1));
    return _mm_cvtss_f32(sum4);
}

#else

// Four 4-lane accumulators, twice per 32 taps; products and sums rounded apart.
inline __attribute__((always_inline)) float DotProduct(const float* taps, const float* x, size_t count)
{
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    for (size_t i = 0; i < count; i += 16)
    {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(taps + i), _mm_loadu_ps(x + i)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(taps + i + 4), _mm_loadu_ps(x + i + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(taps + i + 8), _mm_loadu_ps(x + i + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(taps + i + 12), _mm_loadu_ps(x + i + 12)));
    }
    __m128 sum4 = _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3));
    sum4 = _mm_add_ps(sum4, _mm_movehl_ps(sum4, sum4));
    sum4 = _mm_add_ss(sum4, _mm_shuffle_ps(sum4, sum4, 1));
    return _mm_cvtss_f32(sum4);
}

#endif

}  // namespace

void HeadFir(const float* taps, size_t tapCount, const float* history, size_t frames, float* out)
{
    for (size_t j = 0; j < frames; ++j)
        out[j] = tapCount == 0 ? 0.0f : DotProduct(taps, history + j, tapCount);
}

}  // namespace QmNumerics::Implementation
