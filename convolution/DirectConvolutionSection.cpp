#include "convolution/DirectConvolutionSection.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>

#include "convolution/FloatLanes.h"
#include "dsp/StagedFftPlan.h"

namespace QmNumerics::Implementation {

namespace {

constexpr unsigned kFlushAndTreatDenormalsAsZero = 0x8040;

using lanes::Floats;
using lanes::kWidth;
using lanes::Load;
using lanes::LoadReversed;
using lanes::Store;
using lanes::StoreReversed;

// The unscaled 2N-point transform of the slice placed in the second half of
// its 2N points, in double (the staged FFT scales by 1/sqrt(2N), so the taps
// go in scaled by sqrt(2N)).
std::vector<std::complex<double>> SliceSpectrum(const std::vector<float>& impulse, size_t offset, size_t n)
{
    StagedFftPlan* plan = StagedFftPlan::GetCachedInstance(2 * n);
    StagedFftPlan::InstanceData data;
    std::vector<std::complex<double>> spectrum(2 * n);
    const double scale = std::sqrt(static_cast<double>(2 * n));
    const size_t count = offset < impulse.size() ? std::min(n, impulse.size() - offset) : 0;
    for (size_t i = 0; i < count; ++i)
        spectrum[n + i] = {scale * static_cast<double>(impulse[offset + i]), 0.0};
    plan->Compute(data, spectrum, spectrum, StagedFftPlan::Forward);
    return spectrum;
}

// e^(+2 pi i k / 2N) at the position of bin k in the N-point transform, one
// table per N for the whole process.
struct Twiddles
{
    std::vector<float> re;
    std::vector<float> im;
};

const Twiddles& PositionTwiddles(const SectionFft& fft)
{
    static std::mutex mutex;
    static std::map<size_t, std::unique_ptr<Twiddles>> cache;
    const size_t n = fft.Size();
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<Twiddles>& entry = cache[n];
    if (entry == nullptr)
    {
        auto table = std::make_unique<Twiddles>();
        table->re.resize(n);
        table->im.resize(n);
        for (size_t k = 0; k < n; ++k)
        {
            const double angle = std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
            const size_t r = fft.BitReverse(k);
            table->re[r] = static_cast<float>(std::cos(angle));
            table->im[r] = static_cast<float>(std::sin(angle));
        }
        entry = std::move(table);
    }
    return *entry;
}

// The position pairs of conjugate-symmetric bins in an n-point transform's
// bit-reversed result: 0 and 1 are their own partners; in each block of
// positions [2^b, 2^(b+1)) position r pairs with 3 * 2^b - 1 - r. Calls
// single(r) for 0 and 1, and pairs(r, partner, count) for runs of lower
// positions r .. r + count - 1, whose partners run down from `partner`;
// count is kWidth (whole vectors) where the block allows, else 1.
template <typename Single, typename Pairs>
void ForEachPair(size_t n, Single single, Pairs pairs)
{
    single(0);
    single(1);
    for (size_t low = 2; low < n; low *= 2)
    {
        const size_t half = low / 2;
        const size_t step = half >= kWidth ? kWidth : 1;
        for (size_t r = low; r < low + half; r += step)
            pairs(r, 3 * low - 1 - r, step);
    }
}

}  // namespace

void SetDenormalsToZero()
{
    _mm_setcsr(_mm_getcsr() | kFlushAndTreatDenormalsAsZero);
}

void SectionScratch::Reserve(size_t size, bool stereo)
{
    // A section reads 2N samples of a channel and transforms them as N
    // complex points, one channel at a time.
    if (re.size() < size)
    {
        re.resize(size);
        im.resize(size);
    }
    if (stereo && left.size() < size)
        left.resize(size);
}

DirectConvolutionSection::DirectConvolutionSection(const SectionPlan& sectionPlan, const std::vector<float>& impulse,
                                                   const std::vector<float>* impulseRight)
    : stereo(impulseRight != nullptr), plan(sectionPlan), size(sectionPlan.size),
      fft(&SectionFft::Get(sectionPlan.size))
{
    const size_t n = size;
    const Twiddles& twiddles = PositionTwiddles(*fft);
    twiddleRe = &twiddles.re;
    twiddleIm = &twiddles.im;
    // Forward and backward scale by their size, the splitting of the real
    // points out of the complex ones by 4: all of it goes into the slices.
    const double gain = 1.0 / (4.0 * static_cast<double>(n));
    const auto place = [&](const std::vector<float>& taps, std::vector<float>& re, std::vector<float>& im) {
        const std::vector<std::complex<double>> spectrum = SliceSpectrum(taps, plan.sampleOffset, n);
        re.resize(n + 1);
        im.resize(n + 1);
        for (size_t r = 0; r <= n; ++r)
        {
            const size_t bin = r < n ? fft->BitReverse(r) : n;
            re[r] = static_cast<float>(gain * spectrum[bin].real());
            im[r] = static_cast<float>(gain * spectrum[bin].imag());
        }
    };
    place(impulse, spectrumRe, spectrumIm);
    if (stereo)
        place(*impulseRight, spectrumRightRe, spectrumRightIm);
}

// The 2N real points x as N complex ones z[n] = x[2n] + i x[2n+1], Z their
// transform and w = e^(+2 pi i / 2N). For bins k and j = N - k (Z[N] = Z[0]),
// with e = Z[k] + conj Z[j] and o = -i (Z[k] - conj Z[j]), the 2N-point
// transform is X[k] = (e + w^k o) / 2 and X[j] = conj(e - w^k o) / 2. The
// products Y go back as C[k] = s + i q and C[j] = conj(s - i q), where
// s = Y[k] + conj Y[j] and q = (Y[k] - conj Y[j]) conj w^k; the backward
// transform of C is y[2n] + i y[2n+1]. The factors 1/2 and the transforms'
// gains are in the slice's spectrum.
void DirectConvolutionSection::Convolve(float* re, float* im, const float* hr, const float* hi) const
{
    const float* wr = twiddleRe->data();
    const float* wi = twiddleIm->data();
    const size_t n = size;
    fft->Forward(re, im);

    const auto pairOf = [&](auto zkr, auto zki, auto zjr, auto zji, auto hkr, auto hki, auto hjr, auto hji, auto w_r,
                            auto w_i, auto& ckr, auto& cki, auto& cjr, auto& cji) {
        const auto er = zkr + zjr, ei = zki - zji;
        const auto orr = zki + zji, oi = zjr - zkr;
        const auto wor = w_r * orr - w_i * oi, woi = w_r * oi + w_i * orr;
        const auto x1r = er + wor, x1i = ei + woi;
        const auto x2r = er - wor, x2i = woi - ei;
        const auto ykr = x1r * hkr - x1i * hki, yki = x1r * hki + x1i * hkr;
        const auto yjr = x2r * hjr - x2i * hji, yji = x2r * hji + x2i * hjr;
        const auto sr = ykr + yjr, si = yki - yji;
        const auto pr = ykr - yjr, pi = yki + yji;
        const auto qr = pr * w_r + pi * w_i, qi = pi * w_r - pr * w_i;
        ckr = sr - qi;
        cki = si + qr;
        cjr = sr + qi;
        cji = qr - si;
    };
    ForEachPair(
        n,
        [&](size_t r) {
            // Bin 0 pairs with bin N (held last), bin N/2 with itself.
            const size_t h = r == 0 ? n : r;
            float ckr, cki, cjr, cji;
            pairOf(re[r], im[r], re[r], im[r], hr[r], hi[r], hr[h], hi[h], wr[r], wi[r], ckr, cki, cjr, cji);
            re[r] = ckr;
            im[r] = cki;
        },
        [&](size_t r, size_t partner, size_t count) {
            if (count == 1)
            {
                float ckr, cki, cjr, cji;
                pairOf(re[r], im[r], re[partner], im[partner], hr[r], hi[r], hr[partner], hi[partner], wr[r], wi[r],
                       ckr, cki, cjr, cji);
                re[r] = ckr;
                im[r] = cki;
                re[partner] = cjr;
                im[partner] = cji;
                return;
            }
            const size_t p = partner - (kWidth - 1);
            Floats ckr, cki, cjr, cji;
            pairOf(Load(re + r), Load(im + r), LoadReversed(re + p), LoadReversed(im + p), Load(hr + r), Load(hi + r),
                   LoadReversed(hr + p), LoadReversed(hi + p), Load(wr + r), Load(wi + r), ckr, cki, cjr, cji);
            Store(re + r, ckr);
            Store(im + r, cki);
            StoreReversed(re + p, cjr);
            StoreReversed(im + p, cji);
        });

    fft->Backward(re, im);
}

void DirectConvolutionSection::ConvolveChannel(float* re, float* im, const float* hr, const float* hi, float* out) const
{
    Convolve(re, im, hr, hi);
    // The N outputs are y[0 .. N), interleaved in the first N/2 points. From
    // the last pair back, so that `out` may be `im`: pair i is written at 2i
    // and 2i + 1, never below any point still to be read.
    for (size_t i = size / 2; i-- > 0;)
    {
        const float even = re[i];
        const float odd = im[i];
        out[2 * i] = even;
        out[2 * i + 1] = odd;
    }
}

void DirectConvolutionSection::Execute(AudioThreadToBackgroundQueue& input, int64_t inputPosition,
                                       LocklessQueue& output, SectionScratch& scratch)
{
    SetDenormalsToZero();
    const size_t n = size;
    float* re = scratch.re.data();
    float* im = scratch.im.data();
    // The window is [previous block, this block], read back from the ring
    // (which holds input further back than any section reads).
    const int64_t windowStart = inputPosition - static_cast<int64_t>(n);
    if (stereo)
    {
        input.ReadRangeSplit(windowStart, 2 * n, 0, re, im);
        ConvolveChannel(re, im, spectrumRe.data(), spectrumIm.data(), scratch.left.data());
        input.ReadRangeSplit(windowStart, 2 * n, 1, re, im);
        ConvolveChannel(re, im, spectrumRightRe.data(), spectrumRightIm.data(), im);
        output.Write(n, 0, scratch.left, scratch.im);
        return;
    }
    input.ReadRangeSplit(windowStart, 2 * n, 0, re, im);
    ConvolveChannel(re, im, spectrumRe.data(), spectrumIm.data(), im);
    output.Write(n, 0, scratch.im);
}

}  // namespace QmNumerics::Implementation
