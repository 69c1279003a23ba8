// The sections' single-precision transform against a direct DFT in double,
// in both directions and at every size class (the radix-4 passes, the extra
// radix-2 pass and the vector tail), in the order the sections rely on.
#include "convolution/SectionFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using QmNumerics::Implementation::SectionFft;
using Complex = std::complex<double>;

// sum over m of x[m] e^(sign 2 pi i m k / n), in double.
std::vector<Complex> Dft(const std::vector<Complex>& x, int sign)
{
    const size_t n = x.size();
    std::vector<Complex> result(n);
    for (size_t k = 0; k < n; ++k)
    {
        Complex sum = 0.0;
        for (size_t m = 0; m < n; ++m)
            sum +=
                x[m] * std::polar(1.0, sign * 2.0 * M_PI * static_cast<double>((m * k) % n) / static_cast<double>(n));
        result[k] = sum;
    }
    return result;
}

// Sizes 16 (radix-2 pass and tail only), 32 (one radix-4 pass and tail),
// 64 and 128 (radix-4 passes then the radix-2 pass) up to 2048.
TEST(SectionFft, BothDirectionsEqualTheDftInBitReversedOrder)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (size_t n = 16; n <= 2048; n *= 2)
    {
        SCOPED_TRACE("n = " + std::to_string(n));
        const SectionFft& fft = SectionFft::Get(n);
        std::vector<float> re(n), im(n);
        std::vector<Complex> x(n);
        for (size_t m = 0; m < n; ++m)
        {
            re[m] = u(random);
            im[m] = u(random);
            x[m] = {re[m], im[m]};
        }
        // Float rounding over log2 n passes of sums of up to n terms of size 1.
        const double tolerance = 1e-6 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n));

        const std::vector<Complex> forward = Dft(x, +1);
        fft.Forward(re.data(), im.data());
        double worst = 0.0;
        for (size_t k = 0; k < n; ++k)
        {
            const size_t at = fft.BitReverse(k);
            worst = std::max(worst, std::abs(Complex(re[at], im[at]) - forward[k]));
        }
        EXPECT_LT(worst, tolerance);

        // Backward from an arbitrary spectrum laid out in bit-reversed order.
        std::vector<Complex> spectrum(n);
        for (size_t k = 0; k < n; ++k)
        {
            spectrum[k] = {u(random), u(random)};
            re[fft.BitReverse(k)] = static_cast<float>(spectrum[k].real());
            im[fft.BitReverse(k)] = static_cast<float>(spectrum[k].imag());
        }
        const std::vector<Complex> backward = Dft(spectrum, -1);
        fft.Backward(re.data(), im.data());
        worst = 0.0;
        for (size_t m = 0; m < n; ++m)
            worst = std::max(worst, std::abs(Complex(re[m], im[m]) - backward[m]));
        EXPECT_LT(worst, tolerance);
    }
}

TEST(SectionFft, RoundTripAtLargeSizesScalesByN)
{
    std::mt19937 random(12);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (size_t n : {size_t{1} << 16, size_t{1} << 17})
    {
        const SectionFft& fft = SectionFft::Get(n);
        std::vector<float> re(n), im(n);
        for (size_t m = 0; m < n; ++m)
        {
            re[m] = u(random);
            im[m] = u(random);
        }
        const std::vector<float> re0 = re, im0 = im;
        fft.Forward(re.data(), im.data());
        fft.Backward(re.data(), im.data());
        double worst = 0.0;
        for (size_t m = 0; m < n; ++m)
            worst = std::max(worst, std::abs(Complex(re[m], im[m]) / static_cast<double>(n) - Complex(re0[m], im0[m])));
        EXPECT_LT(worst, 1e-5) << "n = " << n;
    }
}

TEST(SectionFft, SharedPerSizeAndSizesChecked)
{
    EXPECT_EQ(&SectionFft::Get(256), &SectionFft::Get(256));
    EXPECT_EQ(SectionFft::Get(256).Size(), 256u);
    EXPECT_EQ(SectionFft::Get(16).BitReverse(1), 8u);
    EXPECT_EQ(SectionFft::Get(16).BitReverse(6), 6u);
    for (size_t bad : {size_t{0}, size_t{8}, size_t{48}, SectionFft::kLargest * 2})
        EXPECT_THROW(SectionFft::Get(bad), std::invalid_argument) << bad;
}

}  // namespace
