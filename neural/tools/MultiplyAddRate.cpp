#include "neural/tools/MultiplyAddRate.h"

#include <time.h>

#include <algorithm>

#if defined(__FMA__)
#include <immintrin.h>
#endif

namespace vorn::neural::tools {
namespace {

#if defined(__FMA__)
typedef __m256 Vec;
constexpr int kLanes = 8;
inline Vec MulAdd(Vec a, Vec b, Vec c)
{
    return _mm256_fmadd_ps(a, b, c);
}
inline Vec Splat(float s)
{
    return _mm256_set1_ps(s);
}
#else
typedef float Vec __attribute__((vector_size(16)));
constexpr int kLanes = 4;
inline Vec MulAdd(Vec a, Vec b, Vec c)
{
    return a * b + c;  // two instructions: this build contracts nothing
}
inline Vec Splat(float s)
{
    return Vec{s, s, s, s};
}
#endif

// Independent chains enough to cover the latency of either form (4 cycles
// for a fused multiply-add, 3 + 3 for a multiply then an add, at two per
// cycle), few enough to stay in the 16 vector registers.
constexpr int kChains = 12;

float Run(long rounds)
{
    Vec acc[kChains];
    for (int k = 0; k < kChains; ++k)
        acc[k] = Splat(0.001f * static_cast<float>(k));
    const Vec m = Splat(0.999999f);
    const Vec a = Splat(1e-7f);
    for (long r = 0; r < rounds; ++r)
        for (int k = 0; k < kChains; ++k)
            acc[k] = MulAdd(acc[k], m, a);
    Vec sum = acc[0];
    for (int k = 1; k < kChains; ++k)
        sum = sum + acc[k];
    float total = 0.0f;
    for (int i = 0; i < kLanes; ++i)
        total += sum[i];
    return total;
}

}  // namespace

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double MeasureMultiplyAddRate()
{
    constexpr long kRounds = 2000000;  // 24 M vector multiply-adds, about 10 ms
    volatile float sink = 0.0f;
    double best = 0.0;
    for (int trial = 0; trial < 7; ++trial)
    {
        const double start = ThreadCpuSeconds();
        sink = sink + Run(kRounds);
        const double seconds = ThreadCpuSeconds() - start;
        if (seconds > 0.0)
            best = std::max(best, static_cast<double>(kRounds) * kChains * kLanes / seconds);
    }
    return best;
}

}  // namespace vorn::neural::tools
