/*
 * Computes each output as a dot product of the reversed, zero-padded taps with a window of history
 * that slides one sample per frame. PaddedHeadTaps must prepare the taps, because the vector
 * kernels have no tail loop and take whole blocks. HeadFir gives the kernels the frames in pairs
 * where the build has a pair kernel, and singly otherwise.
 */
#include "convolution/HeadFir.h"

#include <immintrin.h>

namespace QmNumerics::Implementation {

// Padding goes in front so that impulse sample 0 stays the last tap and meets the newest sample of
// the window. With D = 40, taps[0..23] are zero, taps[24] is impulse sample 39 and taps[63] is
// impulse sample 0.
std::vector<float> PaddedHeadTaps(const std::vector<float>& reversedHead)
{
    const size_t d = reversedHead.size();
    // Rounds up by integer division: 40 gives 71 / 32 * 32 = 64, while 0 gives 0.
    const size_t padded = (d + kHeadFirTapBlock - 1) / kHeadFirTapBlock * kHeadFirTapBlock;
    std::vector<float> taps(padded, 0.0f);
    for (size_t i = 0; i < d; ++i)
        taps[padded - d + i] = reversedHead[i];
    return taps;
}

namespace {

#if defined(__AVX2__) && defined(__FMA__)

// Folds 32 partial sums into one, halving the lanes at each step: 8, 4, 2, 1. Both AVX kernels end
// here, so a frame's result does not depend on whether it was computed in a pair; another order of
// additions in one of them would break that.
inline __attribute__((always_inline)) float Reduce(__m256 a0, __m256 a1, __m256 a2, __m256 a3)
{
    const __m256 sum8 = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    __m128 sum4 = _mm_add_ps(_mm256_castps256_ps128(sum8), _mm256_extractf128_ps(sum8, 1));
    sum4 = _mm_add_ps(sum4, _mm_movehl_ps(sum4, sum4));
    sum4 = _mm_add_ss(sum4, _mm_shuffle_ps(sum4, sum4, 1));
    return _mm_cvtss_f32(sum4);
}

// Four 8-lane accumulators: 32 taps per step.
inline __attribute__((always_inline)) float DotProduct(const float* taps, const float* x, size_t count)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    // A count that is not a multiple of 32 would read past the end of both arrays. The loads are
    // unaligned because x starts at an arbitrary float.
    for (size_t i = 0; i < count; i += 32)
    {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(taps + i), _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(taps + i + 8), _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(taps + i + 16), _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(taps + i + 24), _mm256_loadu_ps(x + i + 24), a3);
    }
    return Reduce(a0, a1, a2, a3);
}

// Two outputs at once, out0 from x and out1 from x + 1, each summed exactly
// as DotProduct sums it: each tap vector is loaded once for both.
inline __attribute__((always_inline)) void DotProductPair(const float* taps, const float* x, size_t count, float& out0,
                                                          float& out1)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();
    for (size_t i = 0; i < count; i += 32)
    {
        const __m256 t0 = _mm256_loadu_ps(taps + i), t1 = _mm256_loadu_ps(taps + i + 8);
        const __m256 t2 = _mm256_loadu_ps(taps + i + 16), t3 = _mm256_loadu_ps(taps + i + 24);
        a0 = _mm256_fmadd_ps(t0, _mm256_loadu_ps(x + i), a0);
        // The second window lies one sample later, so the pair reads x[0] to x[count], one sample
        // more than DotProduct.
        b0 = _mm256_fmadd_ps(t0, _mm256_loadu_ps(x + i + 1), b0);
        a1 = _mm256_fmadd_ps(t1, _mm256_loadu_ps(x + i + 8), a1);
        b1 = _mm256_fmadd_ps(t1, _mm256_loadu_ps(x + i + 9), b1);
        a2 = _mm256_fmadd_ps(t2, _mm256_loadu_ps(x + i + 16), a2);
        b2 = _mm256_fmadd_ps(t2, _mm256_loadu_ps(x + i + 17), b2);
        a3 = _mm256_fmadd_ps(t3, _mm256_loadu_ps(x + i + 24), a3);
        b3 = _mm256_fmadd_ps(t3, _mm256_loadu_ps(x + i + 25), b3);
    }
    out0 = Reduce(a0, a1, a2, a3);
    out1 = Reduce(b0, b1, b2, b3);
}

#define VORN_HEAD_FIR_PAIRS 1

#else

// Four 4-lane accumulators, twice per 32 taps; products and sums rounded apart.
inline __attribute__((always_inline)) float DotProduct(const float* taps, const float* x, size_t count)
{
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    // Each step takes 16 taps, so a padded block of 32 needs two.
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
    if (tapCount == 0)
    {
        for (size_t j = 0; j < frames; ++j)
            out[j] = 0.0f;
        return;
    }
    size_t j = 0;
#ifdef VORN_HEAD_FIR_PAIRS
    // The FIR is bound by loads: a pair of outputs shares its tap loads.
    for (; j + 2 <= frames; j += 2)
        DotProductPair(taps, history + j, tapCount, out[j], out[j + 1]);
#endif
    // Takes the odd last frame after the pairs (of 5 frames, j = 4), or every frame in a build
    // without the pair kernel.
    for (; j < frames; ++j)
        out[j] = DotProduct(taps, history + j, tapCount);
}

}  // namespace QmNumerics::Implementation
