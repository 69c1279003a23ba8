#include "convolution/DirectConvolutionSection.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

namespace QmNumerics::Implementation {

namespace {

constexpr unsigned kFlushAndTreatDenormalsAsZero = 0x8040;

// The slice's unscaled transform: the plan scales by 1/sqrt(2N), so the taps
// go in scaled by sqrt(2N) (in float, as the taps are).
std::vector<std::complex<double>> SliceSpectrum(StagedFftPlan& plan, StagedFftPlan::InstanceData& data,
                                                const std::vector<float>& impulse, size_t offset, size_t n)
{
    std::vector<std::complex<double>> spectrum(2 * n);
    const float scale = static_cast<float>(std::sqrt(static_cast<double>(2 * n)));
    const size_t count = offset < impulse.size() ? std::min(n, impulse.size() - offset) : 0;
    for (size_t i = 0; i < count; ++i)
        spectrum[n + i] = {static_cast<double>(scale * impulse[offset + i]), 0.0};
    plan.Compute(data, spectrum, spectrum, StagedFftPlan::Forward);
    return spectrum;
}

}  // namespace

void SetDenormalsToZero()
{
    _mm_setcsr(_mm_getcsr() | kFlushAndTreatDenormalsAsZero);
}

DirectConvolutionSection::DirectConvolutionSection(const SectionPlan& sectionPlan, const std::vector<float>& impulse,
                                                   const std::vector<float>* impulseRight)
    : stereo(impulseRight != nullptr), plan(sectionPlan), size(sectionPlan.size),
      fftPlan(StagedFftPlan::GetCachedInstance(2 * sectionPlan.size)),
      halfPlan(StagedFftPlan::GetCachedInstance(sectionPlan.size))
{
    impulseSpectrum = SliceSpectrum(*fftPlan, fftInstanceData, impulse, plan.sampleOffset, size);
    inputBuffer.assign(2 * size, 0.0f);
    workBuffer.assign(2 * size, {0.0, 0.0});
    if (!stereo)
    {
        twiddles.resize(size / 2 + 1);
        for (size_t k = 0; k < twiddles.size(); ++k)
            twiddles[k] = std::polar(1.0, M_PI * static_cast<double>(k) / static_cast<double>(size));
    }
    if (stereo)
    {
        impulseSpectrumRight = SliceSpectrum(*fftPlan, fftInstanceData, *impulseRight, plan.sampleOffset, size);
        inputBufferRight.assign(2 * size, 0.0f);
        workBufferRight.assign(2 * size, {0.0, 0.0});
    }
}

// The 2N real points x as N complex ones z[n] = x[2n] + i x[2n+1]. With Z
// their N-point transform and w = e^(+2 pi i / 2N), the 2N-point transform is
// X[k] = (E[k] + w^k O[k]) / sqrt 2, where E[k] = (Z[k] + conj Z[N-k]) / 2 and
// O[k] = (Z[k] - conj Z[N-k]) / 2i are the halves' transforms; only k <= N
// is needed, the rest being conjugates. The product Y goes back the same way:
// C[k] = A[k] + i B[k], A[k] = Y[k] + conj Y[N-k], B[k] = (Y[k] - conj Y[N-k]) w^-k,
// whose N-point backward transform over sqrt 2 is y[2n] + i y[2n+1]. Bins k and
// N - k are done together, so each pass reads and writes them in place; the
// factors 2 and sqrt 2 are folded into one quarter.
void DirectConvolutionSection::ConvolveMono()
{
    using Complex = std::complex<double>;
    const size_t half = size;  // N: the half plan's points
    for (size_t n = 0; n < half; ++n)
        workBuffer[n] = {static_cast<double>(inputBuffer[2 * n]), static_cast<double>(inputBuffer[2 * n + 1])};
    halfPlan->Compute(fftInstanceData, workBuffer, workBuffer, StagedFftPlan::Forward);
    const auto times = [](Complex a, Complex b) {
        return Complex(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
    };
    const auto timesI = [](Complex a) { return Complex(-a.imag(), a.real()); };
    for (size_t k = 0; k <= half / 2; ++k)
    {
        const size_t j = half - k;  // N - k; N itself for k = 0, where Z[N] = Z[0]
        const Complex zk = workBuffer[k], zj = workBuffer[j == half ? 0 : j];
        const Complex wk = twiddles[k];
        const Complex wj(-wk.real(), wk.imag());  // w^(N-k) = -conj w^k
        // Twice E[k] and O[k]; E[N-k] and O[N-k] are their conjugates.
        const Complex e = zk + std::conj(zj);
        const Complex o = -timesI(zk - std::conj(zj));
        const Complex yk = times(e + times(wk, o), impulseSpectrum[k]);
        const Complex yj = times(std::conj(e) + times(wj, std::conj(o)), impulseSpectrum[j]);
        const Complex ck = (yk + std::conj(yj)) + timesI(times(yk - std::conj(yj), std::conj(wk)));
        workBuffer[k] = 0.25 * ck;
        if (j != half && j != k)
        {
            const Complex cj = (yj + std::conj(yk)) + timesI(times(yj - std::conj(yk), std::conj(wj)));
            workBuffer[j] = 0.25 * cj;
        }
    }
    halfPlan->Compute(fftInstanceData, workBuffer, workBuffer, StagedFftPlan::Backward);
    // The N outputs as the real parts of the buffer's second half.
    for (size_t n = 0; n < half / 2; ++n)
    {
        const Complex z = workBuffer[n];
        workBuffer[half + 2 * n] = {z.real(), 0.0};
        workBuffer[half + 2 * n + 1] = {z.imag(), 0.0};
    }
}

// Both channels in one pair of transforms: the left input as the real part,
// the right as the imaginary part. The transform of each real channel follows
// from the pair's bins k and 2N - k; the products go back as left + i right,
// whose backward transform is the left result in the real and the right
// result in the imaginary part.
void DirectConvolutionSection::ConvolveStereo()
{
    using Complex = std::complex<double>;
    const size_t points = 2 * size;
    for (size_t k = 0; k < points; ++k)
        workBuffer[k] = {static_cast<double>(inputBuffer[k]), static_cast<double>(inputBufferRight[k])};
    fftPlan->Compute(fftInstanceData, workBuffer, workBuffer, StagedFftPlan::Forward);
    const auto times = [](Complex a, Complex b) {
        return Complex(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
    };
    for (size_t k = 0; k <= size; ++k)
    {
        const size_t m = (points - k) & (points - 1);
        const Complex zk = workBuffer[k], zm = workBuffer[m];
        // left = (z[k] + conj z[m]) / 2, right = (z[k] - conj z[m]) / 2i
        const Complex leftK(0.5 * (zk.real() + zm.real()), 0.5 * (zk.imag() - zm.imag()));
        const Complex rightK(0.5 * (zk.imag() + zm.imag()), -0.5 * (zk.real() - zm.real()));
        const Complex leftM(leftK.real(), -leftK.imag());
        const Complex rightM(rightK.real(), -rightK.imag());
        const Complex yLeftK = times(leftK, impulseSpectrum[k]), yRightK = times(rightK, impulseSpectrumRight[k]);
        const Complex yLeftM = times(leftM, impulseSpectrum[m]), yRightM = times(rightM, impulseSpectrumRight[m]);
        workBuffer[k] = {yLeftK.real() - yRightK.imag(), yLeftK.imag() + yRightK.real()};
        workBuffer[m] = {yLeftM.real() - yRightM.imag(), yLeftM.imag() + yRightM.real()};
    }
    fftPlan->Compute(fftInstanceData, workBuffer, workBuffer, StagedFftPlan::Backward);
    for (size_t k = 0; k < size; ++k)
        workBufferRight[k] = {workBuffer[k].imag(), 0.0};
}

void DirectConvolutionSection::Execute(AudioThreadToBackgroundQueue& input, int64_t inputPosition,
                                       LocklessQueue& output)
{
    SetDenormalsToZero();
    std::copy_n(inputBuffer.begin() + static_cast<std::ptrdiff_t>(size), size, inputBuffer.begin());
    if (stereo)
    {
        std::copy_n(inputBufferRight.begin() + static_cast<std::ptrdiff_t>(size), size, inputBufferRight.begin());
        input.ReadRange(inputPosition, size, size, inputBuffer, inputBufferRight);
        ConvolveStereo();
        output.Write(size, 0, workBuffer, workBufferRight);
    }
    else
    {
        input.ReadRange(inputPosition, size, size, inputBuffer);
        ConvolveMono();
        output.Write(size, size, workBuffer);
    }
}

}  // namespace QmNumerics::Implementation
