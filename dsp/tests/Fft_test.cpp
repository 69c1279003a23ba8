// QmNumerics::Fft against its defining sum, with its sign convention and
// unitary scaling.
#include "dsp/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using QmNumerics::Fft;
using Complex = std::complex<double>;
using Vector = std::vector<Complex>;

// The fixed seed repeats the data on every run. Braces fix the order of the two draws, real part
// first.
Vector RandomVector(size_t n, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vector v(n);
    for (Complex& c : v)
        c = {u(random), u(random)};
    return v;
}

// (1/sqrt n) sum x[t] e^(sign 2 pi i t k / n), with exact angle reduction.
Vector DirectDft(const Vector& x, int sign)
{
    const size_t n = x.size();
    Vector out(n);
    for (size_t k = 0; k < n; ++k)
    {
        Complex sum(0.0, 0.0);
        for (size_t t = 0; t < n; ++t)
        {
            // Reducing t * k modulo n first keeps the angle below one turn, so no digits are lost
            // to a large argument. For n = 8, t = 5, k = 7 the product 35 becomes 3, an angle of
            // 3/8 of a turn.
            const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((t * k) % n) / n;
            sum += x[t] * Complex(std::cos(angle), std::sin(angle));
        }
        out[k] = sum / std::sqrt(static_cast<double>(n));
    }
    return out;
}

double MaxDifference(const Vector& a, const Vector& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// With the impulse at index 1 only the t = 1 term survives, so forward output k is e^(2 pi i k /
// 8) / sqrt 8 and the sign of the exponent shows directly. An impulse at index 0 would look the
// same in both directions.
TEST(Fft, ImpulseShowsTheSignConvention)
{
    Fft fft;
    fft.SetSize(8);
    Vector x(8), y(8);
    x[1] = 1.0;
    fft.Compute(x, y, Fft::forward);
    for (int k = 0; k < 8; ++k)
    {
        const Complex expected = std::polar(1.0 / std::sqrt(8.0), 2.0 * std::numbers::pi * k / 8.0);
        EXPECT_NEAR(y[k].real(), expected.real(), 1e-15) << k;
        EXPECT_NEAR(y[k].imag(), expected.imag(), 1e-15) << k;
    }
    // An eighth of a turn at k = 1: 0.3536 * 0.7071 = 0.25 in both parts. Backward flips only the
    // imaginary one.
    EXPECT_NEAR(y[1].real(), 0.25, 1e-15);
    EXPECT_NEAR(y[1].imag(), 0.25, 1e-15);

    fft.Compute(x, y, Fft::backward);
    EXPECT_NEAR(y[1].real(), 0.25, 1e-15);
    EXPECT_NEAR(y[1].imag(), -0.25, 1e-15);
}

TEST(Fft, TwoPoints)
{
    Fft fft;
    fft.SetSize(2);
    const Vector x{{1.5, -2.0}, {0.25, 4.0}};
    Vector y(2);
    fft.Compute(x, y, Fft::forward);
    const double r = 1.0 / std::sqrt(2.0);
    // For two points the factors are just 1 and -1: y[0] is (1.75 + 2i) * r and y[1] is (1.25 -
    // 6i) * r. The comparison is exact, so moving the scaling can break it through rounding alone.
    EXPECT_EQ(y[0], (x[0] + x[1]) * r);
    EXPECT_EQ(y[1], (x[0] - x[1]) * r);
}

TEST(Fft, AgreesWithTheDirectSumInBothDirections)
{
    for (size_t n = 2; n <= 1024; n *= 2)
    {
        Fft fft;
        fft.SetSize(n);
        const Vector x = RandomVector(n, static_cast<unsigned>(n));
        Vector y(n);
        fft.Compute(x, y, Fft::forward);
        EXPECT_LT(MaxDifference(y, DirectDft(x, +1)), 1e-12) << "forward, n = " << n;
        fft.Compute(x, y, Fft::backward);
        EXPECT_LT(MaxDifference(y, DirectDft(x, -1)), 1e-12) << "backward, n = " << n;
    }
}

TEST(Fft, RoundTripParsevalAndInPlace)
{
    Fft fft;
    double worstRoundTrip = 0.0;
    for (size_t n = 2; n <= 65536; n *= 2)
    {
        fft.SetSize(n);  // each size rebuilds every table of the same object
        const Vector x = RandomVector(n, 7u + static_cast<unsigned>(n));
        Vector spectrum(n), back(n);
        fft.Compute(x, spectrum, Fft::forward);
        fft.Compute(spectrum, back, Fft::backward);
        const double roundTrip = MaxDifference(back, x);
        worstRoundTrip = std::max(worstRoundTrip, roundTrip);
        // Up to 16384 points within 1e-12. Beyond, the twiddle powers made by
        // repeated multiplication drift by n/2 times the table entry's
        // rounding (measured 1.9e-12 at 32768, 3.1e-12 at 65536).
        EXPECT_LT(roundTrip, n <= 16384 ? 1e-12 : 4e-12) << "n = " << n;

        double energyIn = 0.0, energyOut = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            energyIn += std::norm(x[i]);
            energyOut += std::norm(spectrum[i]);
        }
        // Scaling by 1 / sqrt n preserves the energy. The ratio makes the tolerance relative: at
        // 65536 points the energy is near 43700, where neighbouring doubles are already about
        // 7e-12 apart.
        EXPECT_NEAR(energyOut / energyIn, 1.0, 1e-12) << "n = " << n;

        Vector inPlace = x;
        fft.Compute(inPlace, inPlace, Fft::forward);
        // Exact equality: sharing one buffer must not change a single rounding.
        ASSERT_EQ(inPlace, spectrum) << "n = " << n;
    }
    RecordProperty("worst_round_trip", std::to_string(worstRoundTrip));
}

TEST(Fft, RealInputOverloadMatchesComplexInput)
{
    Fft fft;
    fft.SetSize(64);
    std::vector<float> real(64);
    Vector complex(64);
    for (size_t i = 0; i < real.size(); ++i)
    {
        real[i] = static_cast<float>(std::sin(0.3 * i) + 0.1 * i);
        // Taking the rounded float, not the double expression, gives both overloads the same
        // input, which the exact comparison needs.
        complex[i] = {real[i], 0.0};
    }
    Vector a(64), b(64);
    fft.Compute(real, a, Fft::forward);
    fft.Compute(complex, b, Fft::forward);
    EXPECT_EQ(a, b);
}

TEST(Fft, SizesAndMisuse)
{
    Fft fft;
    Vector x(8), y(8);
    EXPECT_THROW(fft.Compute(x, y, Fft::forward), std::logic_error);
    // 2^33 is a power of two and is refused for its magnitude; the others are below 2 or not
    // powers of two.
    for (uint64_t bad : {uint64_t{0}, uint64_t{1}, uint64_t{3}, uint64_t{6}, uint64_t{1000}, uint64_t{1} << 33})
        EXPECT_THROW(fft.SetSize(bad), std::invalid_argument) << bad;
    EXPECT_EQ(fft.Size(), std::numeric_limits<uint64_t>::max());

    fft.SetSize(8);
    fft.SetSize(8);  // same size: nothing changes
    EXPECT_EQ(fft.Size(), 8u);
    Vector shortOutput(4);
    EXPECT_THROW(fft.Compute(x, shortOutput, Fft::forward), std::invalid_argument);
    EXPECT_THROW(fft.Compute(shortOutput, y, Fft::forward), std::invalid_argument);
    // A longer output is fine; only the first size points are written.
    Vector longOutput(16, Complex(9.0, 9.0));
    x[0] = 1.0;
    fft.Compute(x, longOutput, Fft::forward);
    // The impulse at index 0 gives each of the eight outputs 1 / sqrt 8. Index 7 is the last one
    // written, and index 8 must keep its 9.
    EXPECT_NEAR(longOutput[7].real(), 1.0 / std::sqrt(8.0), 1e-15);
    EXPECT_EQ(longOutput[8], Complex(9.0, 9.0));
}

}  // namespace
