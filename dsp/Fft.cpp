#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace QmNumerics {

namespace {

// Complex product, written out: std::complex's operator* takes a slow path
// to sort out infinities, which a transform of finite data never needs.
inline std::complex<double> Multiply(std::complex<double> a, std::complex<double> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

void Fft::SetSize(uint64_t n)
{
    if (n == size)
        return;
    if (n < 2 || (n & (n - 1)) != 0 || n > (uint64_t{1} << 32))
        throw std::invalid_argument("FFT size must be a power of two from 2 to 2^32.");

    uint64_t bits = 0;
    while ((uint64_t{1} << bits) < n)
        ++bits;

    std::vector<uint32_t> reverse(n);
    for (uint64_t i = 0; i < n; ++i)
    {
        uint64_t r = 0;
        for (uint64_t b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        reverse[i] = static_cast<uint32_t>(r);
    }
    std::vector<std::complex<double>> work(n);

    // Commit only once every allocation has succeeded.
    bitReverse.swap(reverse);
    workBuffer.swap(work);
    size = n;
    log2n = bits;
    norm = 1.0 / std::sqrt(static_cast<double>(n));
    CalculateTwiddleFactors(forward, forwardTwiddles);
    CalculateTwiddleFactors(backward, backwardTwiddles);
}

void Fft::CalculateTwiddleFactors(fft_dir direction, std::vector<std::complex<double>>& table) const
{
    table.assign(log2n + 1, std::complex<double>(0.0, 0.0));
    for (uint64_t s = 1; s <= log2n; ++s)
    {
        const double theta =
            static_cast<double>(direction) * std::numbers::pi / std::ldexp(1.0, static_cast<int>(s - 1));
        table[s] = {std::cos(theta), std::sin(theta)};
    }
}

void Fft::CheckVectors(size_t inputSize, size_t outputSize) const
{
    if (size == std::numeric_limits<uint64_t>::max())
        throw std::logic_error("FFT used before its size was set.");
    if (inputSize < size || outputSize < size)
        throw std::invalid_argument("FFT input or output holds fewer points than the transform size.");
}

void Fft::Compute(const std::vector<std::complex<double>>& input, std::vector<std::complex<double>>& output,
                  fft_dir direction)
{
    CheckVectors(input.size(), output.size());
    const uint32_t* reverse = bitReverse.data();
    if (&input == &output)
    {
        for (uint64_t i = 0; i < size; ++i)
            workBuffer[i] = norm * input[reverse[i]];
        std::copy(workBuffer.begin(), workBuffer.begin() + static_cast<std::ptrdiff_t>(size), output.begin());
    }
    else
    {
        for (uint64_t i = 0; i < size; ++i)
            output[i] = norm * input[reverse[i]];
    }
    ComputeInner(output, direction);
}

void Fft::Compute(const std::vector<float>& input, std::vector<std::complex<double>>& output, fft_dir direction)
{
    CheckVectors(input.size(), output.size());
    for (uint64_t i = 0; i < size; ++i)
        output[i] = {norm * static_cast<double>(input[bitReverse[i]]), 0.0};
    ComputeInner(output, direction);
}

void Fft::ComputeInner(std::vector<std::complex<double>>& data, fft_dir direction)
{
    CheckVectors(data.size(), data.size());
    std::complex<double>* d = data.data();
    const uint64_t n = size;

    // First pass, span 2: the twiddle is 1.
    for (uint64_t k = 0; k < n; k += 2)
    {
        const std::complex<double> a = d[k];
        const std::complex<double> b = d[k + 1];
        d[k] = a + b;
        d[k + 1] = a - b;
    }

    // The factors w^j come from repeated multiplication by one table entry per
    // pass. The entry's magnitude differs from 1 by up to one rounding error,
    // so w^j drifts by j times that: a round trip stays within 1e-12 up to
    // 16384 points and reaches about 3e-12 at 65536.
    const std::vector<std::complex<double>>& table = direction == forward ? forwardTwiddles : backwardTwiddles;
    std::complex<double>* powers = workBuffer.data();  // free while the passes run
    for (uint64_t s = 2; s <= log2n; ++s)
    {
        const uint64_t m = uint64_t{1} << s;
        const uint64_t half = m / 2;
        const std::complex<double> w = table[s];
        // w^j for j = 0 .. half-1, two values of j per step, each factor the
        // previous one times w.
        std::complex<double> w0(1.0, 0.0);
        for (uint64_t j = 0; j < half; j += 2)
        {
            const std::complex<double> w1 = Multiply(w0, w);
            powers[j] = w0;
            powers[j + 1] = w1;
            w0 = Multiply(w1, w);
        }
        // The butterflies of a pass are independent; running them block by
        // block keeps the accesses sequential (same numbers as any order).
        for (uint64_t k = 0; k < n; k += m)
        {
            std::complex<double>* lower = d + k;
            std::complex<double>* upper = d + k + half;
            for (uint64_t j = 0; j < half; ++j)
            {
                const std::complex<double> t = Multiply(powers[j], upper[j]);
                upper[j] = lower[j] - t;
                lower[j] += t;
            }
        }
    }
}

}  // namespace QmNumerics
