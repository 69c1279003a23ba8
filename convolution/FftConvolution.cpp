/*
 * Convolves a signal with an impulse sample by sample and without added latency. The first taps
 * are multiplied out directly against the delay line, and the rest are split into sections that
 * work by FFT. A section of N taps starts at least N taps into the impulse, so one transform of
 * past input yields its next N outputs before they are due. Process writes the sample first, sums
 * the direct taps and one stored output per section, then refreshes the sections that have run
 * out. Plans are shared through a cache keyed by size.
 */
#include "convolution/FftConvolution.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace QmNumerics {

namespace {

using Complex = std::complex<double>;

// Also the smallest section length, so it must stay a power of two for the plans of twice that
// size.
constexpr size_t kDirectTaps = 64;
// Keeps sizes and the shifts in SetSize within int.
constexpr size_t kLargestPlan = size_t{1} << 30;

// Written out (std::complex's operator* takes a slow path for infinities);
// rounds exactly as the staged FFT's butterflies do.
inline Complex Multiply(Complex a, Complex b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

bool IsPowerOfTwo(size_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

void CheckPlanSize(size_t n)
{
    if (!IsPowerOfTwo(n) || n > kLargestPlan)
        throw std::invalid_argument("FFT size " + std::to_string(n) + " is not a power of two from 1 to 2^30.");
}

}  // namespace

std::map<size_t, std::shared_ptr<FftConvolution::FftPlan>> FftConvolution::FftPlan::planCache;
std::mutex FftConvolution::FftPlan::cacheMutex;

// The lock is held while a plan is built, so two callers asking for the same new size get one
// plan. Compute is const, which lets sections of equal size share it.
std::shared_ptr<FftConvolution::FftPlan> FftConvolution::FftPlan::GetCachedPlan(size_t n)
{
    CheckPlanSize(n);
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto found = planCache.find(n);
    if (found != planCache.end())
        return found->second;
    auto plan = std::make_shared<FftPlan>();
    plan->SetSize(static_cast<int>(n));
    planCache.emplace(n, plan);
    return plan;
}

// Builds the new tables in locals and swaps them in last, so a rejected size or failed allocation
// leaves the old plan intact.
void FftConvolution::FftPlan::SetSize(int size)
{
    if (size == n)
        return;
    CheckPlanSize(size < 0 ? 0 : static_cast<size_t>(size));
    int bits = 0;
    while ((1 << bits) < size)
        ++bits;

    std::vector<int> reverse(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
    {
        // For size 8, index 1 (001) maps to 4 (100) and 3 (011) to 6 (110).
        int reversed = 0;
        for (int bit = 0; bit < bits; ++bit)
            reversed |= ((i >> bit) & 1) << (bits - 1 - bit);
        reverse[static_cast<size_t>(i)] = reversed;
    }
    std::vector<Complex> roots(static_cast<size_t>(bits) + 1, Complex(0.0, 0.0));
    if (bits >= 1)
        roots[1] = {-1.0, 1.2246467991473532e-16};
    // Each pass stores only its primitive root, at angle 2 pi / 2^pass: pass 3 joins 8 points and
    // gets pi / 4. Compute multiplies up the other powers.
    for (int pass = 2; pass <= bits; ++pass)
    {
        double sine = 0.0;
        double cosine = 0.0;
        ::sincos(std::numbers::pi / std::ldexp(1.0, pass - 1), &sine, &cosine);
        roots[static_cast<size_t>(pass)] = {cosine, sine};
    }

    bitReverse.swap(reverse);
    twiddles.swap(roots);
    norm = 1.0 / std::sqrt(static_cast<double>(size));
    log2N = bits;
    n = size;
}

void FftConvolution::FftPlan::Compute(const std::vector<std::complex<double>>& input,
                                      std::vector<std::complex<double>>& output, FftDirection direction) const
{
    const size_t size = static_cast<size_t>(n);
    if (n < 0 || input.size() < size || output.size() < size)
        throw std::invalid_argument("FFT vectors hold fewer points than the plan's size.");
    const double scale = norm;
    Complex* x = output.data();
    if (&input == &output)
    {
        for (size_t i = 0; i < size; ++i)
        {
            const size_t j = static_cast<size_t>(bitReverse[i]);
            // The i < j test swaps each pair once. Scaling must follow the swap: done before it,
            // one point of the pair would be scaled twice and the other not at all.
            if (i < j)
                std::swap(x[i], x[j]);
            x[i] = scale * x[i];
        }
    }
    else
    {
        for (size_t i = 0; i < size; ++i)
            x[i] = scale * input[static_cast<size_t>(bitReverse[i])];
    }

    for (int pass = 1; pass <= log2N; ++pass)
    {
        const size_t span = size_t{1} << pass;
        const size_t half = span / 2;
        // The direction's value multiplies the sine, so one table serves both directions.
        const Complex root(twiddles[static_cast<size_t>(pass)].real(),
                           static_cast<int>(direction) * twiddles[static_cast<size_t>(pass)].imag());
        Complex twiddle(1.0, 0.0);
        for (size_t j = 0; j < std::min(size, half); ++j)
        {
            // Visiting all groups for one j means that each twiddle is computed once per pass.
            for (size_t group = j; group < size; group += span)
            {
                const Complex a = x[group];
                const Complex product = Multiply(twiddle, x[group + half]);
                x[group] = a + product;
                x[group + half] = a - product;
            }
            twiddle = Multiply(twiddle, root);
        }
    }
}

FftConvolution::Section::Section(size_t sectionSize, size_t offset, const std::vector<float>& impulse)
    : size(sectionSize), plan(FftPlan::GetCachedPlan(2 * sectionSize)), kernelSpectrum(2 * sectionSize),
      sectionBuffer(2 * sectionSize), delay(offset - sectionSize), inputBuffer(2 * sectionSize)
{
    // Update reads its window newest sample first, so the taps go in reversed:
    // h[offset] at point 0 and h[offset + j] at point 2N - j. The scale makes
    // the stored spectrum the plain transform of the taps, so that forward,
    // product and backward give the unscaled convolution.
    const size_t points = 2 * size;
    const double scale = std::sqrt(static_cast<double>(points));
    for (size_t j = 0; j < size && offset + j < impulse.size(); ++j)
        kernelSpectrum[(points - j) % points] = scale * static_cast<double>(impulse[offset + j]);
    plan->Compute(kernelSpectrum, kernelSpectrum, Forward);
}

// Point m of the result is the sum over j of h[offset + j] times the input delay + m + j samples
// back. For m < N the index m + j stays below 2N, so those points are free of wrap-around, and
// Process reads only them.
void FftConvolution::Section::Update(const DelayLine& delayLine)
{
    const size_t points = 2 * size;
    for (size_t k = 0; k < points; ++k)
        inputBuffer[k] = {delayLine.buffer[(delayLine.head + delay + k) & delayLine.mask], 0.0};
    plan->Compute(inputBuffer, sectionBuffer, Forward);
    for (size_t k = 0; k < points; ++k)
        sectionBuffer[k] = Multiply(sectionBuffer[k], kernelSpectrum[k]);
    plan->Compute(sectionBuffer, sectionBuffer, Backward);
}

FftConvolution::FftConvolution(const std::vector<float>& impulse)
{
    delayLine.SetSize(0);
    directSize = kDirectTaps;
    const size_t length = impulse.size();
    if (length > kDirectTaps)
    {
        // Each section as long as its offset while the impulse lasts; near the
        // end a section may halve once per step, and the last may reach past
        // the impulse (its taps there are zero).
        size_t offset = kDirectTaps;
        size_t width = kDirectTaps;
        // 600 taps give 64 direct ones, then sections of 64 at 64, 128 at 128, 256 at 256 and 128
        // at 512, the last reaching 40 taps past the end.
        while (offset < length)
        {
            sections.emplace_back(width, offset, impulse);
            offset += width;
            if (offset >= length)
                break;
            const size_t remainder = length - offset;
            if (remainder >= width)
            {
                // Doubling waits until the offset covers the new width; otherwise offset -
                // sectionSize in Section would wrap below zero.
                if (offset >= 2 * width)
                    width *= 2;
            }
            else if (std::max(2 * remainder, kDirectTaps) < width)
            {
                width /= 2;
            }
        }
    }
    directSize = std::min(length, kDirectTaps);
    directImpulse.assign(impulse.begin(), impulse.begin() + static_cast<std::ptrdiff_t>(directSize));

    // The line must reach back to the oldest sample of any window: 640 samples for the section of
    // 128 at offset 512, whose delay is 384.
    size_t needed = 2 * directSize;
    for (const Section& section : sections)
        needed = std::max(needed, section.delay + 2 * section.size);
    delayLine.SetSize(needed);
}

double FftConvolution::Process(float input)
{
    delayLine.Write(input);
    const float* buffer = delayLine.buffer.data();
    const size_t head = delayLine.head;
    const size_t mask = delayLine.mask;
    double output = 0.0;
    for (size_t d = 0; d < directSize; ++d)
        output += static_cast<double>(directImpulse[d]) * static_cast<double>(buffer[(head + d) & mask]);
    for (Section& section : sections)
    {
        // The last Update covered the N outputs after it; this is the
        // elapsed-th of them.
        const size_t elapsed = ++section.elapsed;
        // Points are stored newest output last in reverse order: with N = 64 the first sample
        // after an Update reads point 63 and the 64th reads point 0.
        output += section.sectionBuffer[section.size - elapsed].real();
        if (elapsed == section.size)
        {
            // Runs only after the last stored output has been read, since it overwrites the
            // buffer. The window includes the sample just written, ready for the next N outputs.
            section.Update(delayLine);
            section.elapsed = 0;
        }
    }
    return output;
}

// State carries over between calls, so splitting a signal differently gives the same output. The
// work per sample is uneven, because sections whose lengths divide one another transform on the
// same sample.
void FftConvolution::Process(const float* input, double* output, size_t frames)
{
    for (size_t i = 0; i < frames; ++i)
        output[i] = Process(input[i]);
}

}  // namespace QmNumerics
