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
      fftPlan(StagedFftPlan::GetCachedInstance(2 * sectionPlan.size))
{
    impulseSpectrum = SliceSpectrum(*fftPlan, fftInstanceData, impulse, plan.sampleOffset, size);
    inputBuffer.assign(2 * size, 0.0f);
    workBuffer.assign(2 * size, {0.0, 0.0});
    if (stereo)
    {
        impulseSpectrumRight = SliceSpectrum(*fftPlan, fftInstanceData, *impulseRight, plan.sampleOffset, size);
        inputBufferRight.assign(2 * size, 0.0f);
        workBufferRight.assign(2 * size, {0.0, 0.0});
    }
}

void DirectConvolutionSection::Convolve(const std::vector<float>& in, const std::vector<std::complex<double>>& spectrum,
                                        std::vector<std::complex<double>>& work)
{
    fftPlan->Compute(fftInstanceData, in, work, StagedFftPlan::Forward);
    const size_t points = 2 * size;
    for (size_t k = 0; k < points; ++k)
    {
        const double a = work[k].real(), b = work[k].imag();
        const double c = spectrum[k].real(), d = spectrum[k].imag();
        work[k] = {a * c - b * d, a * d + b * c};
    }
    fftPlan->Compute(fftInstanceData, work, work, StagedFftPlan::Backward);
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
        Convolve(inputBuffer, impulseSpectrum, workBuffer);
        output.Write(size, 0, workBuffer);
    }
}

}  // namespace QmNumerics::Implementation
