// The staged FFT against its defining sum, its sign convention and scaling,
// the shape of its plans and the process-wide cache.
#include "dsp/StagedFftPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using QmNumerics::Implementation::StagedFftPlan;
using Complex = std::complex<double>;
using Vector = std::vector<Complex>;
using Op = StagedFftPlan::Operation;
using Kind = StagedFftPlan::OperationKind;

// Compares transforms from cached plans with a slow direct sum, with closed-form spectra and with
// each other. Most tests go through Transform, which fetches the plan for a size and runs it with
// fresh InstanceData; the others call Compute themselves to pass aliased, real, oversized or short
// vectors. Random inputs come from fixed seeds. Results are compared within a bound where the
// arithmetic differs, and exactly where two routes must do the same arithmetic.
Vector RandomVector(size_t n, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vector v(n);
    // A braced list evaluates left to right, so the real part takes the first draw and the
    // imaginary part the second. As function arguments the two calls would have no fixed order.
    for (Complex& c : v)
        c = {u(random), u(random)};
    return v;
}

// (1/sqrt n) sum x[m] e^(sign 2 pi i m k / n), from a table of the n roots
// computed one by one (no recurrence) and accumulated in long double.
Vector DirectDft(const Vector& x, int sign)
{
    const size_t n = x.size();
    std::vector<std::complex<long double>> roots(n);
    for (size_t m = 0; m < n; ++m)
    {
        // The product is long double before m and n enter it, so m / n is never an integer
        // division.
        const long double angle = sign * 2.0L * std::numbers::pi_v<long double> * m / n;
        roots[m] = {std::cos(angle), std::sin(angle)};
    }
    Vector out(n);
    for (size_t k = 0; k < n; ++k)
    {
        std::complex<long double> sum = 0.0L;
        // The roots repeat after n steps, so the exponent m * k can be reduced modulo n: with n =
        // 8, m = 3 and k = 5, 15 becomes index 7.
        for (size_t m = 0; m < n; ++m)
            sum += std::complex<long double>(x[m]) * roots[(m * k) % n];
        // Both directions divide by sqrt(n), so one after the other gives the input back without
        // further scaling.
        out[k] = Complex(sum / std::sqrt(static_cast<long double>(n)));
    }
    return out;
}

// Largest distance between corresponding elements. Elements beyond the shorter vector are not
// compared.
double MaxDifference(const Vector& a, const Vector& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Gives error bounds the scale of the input; an empty vector yields 0.
double MaxMagnitude(const Vector& x)
{
    double largest = 0.0;
    for (const Complex& c : x)
        largest = std::max(largest, std::abs(c));
    return largest;
}

// The direction is an int so that a value other than the two named ones can be passed, as the
// direction 0 case does.
Vector Transform(size_t n, const Vector& x, int direction)
{
    StagedFftPlan::InstanceData data;
    Vector y(n);
    StagedFftPlan::GetCachedInstance(n)->Compute(data, x, y, static_cast<StagedFftPlan::Direction>(direction));
    return y;
}

TEST(StagedFftPlan, AgreesWithTheDirectSumForEveryPowerOfTwoTo4096)
{
    for (size_t n = 1; n <= 4096; n *= 2)
    {
        const Vector x = RandomVector(n, static_cast<unsigned>(n));
        // The allowance grows with sqrt(n) and with the input: at n = 4096 it is 64e-12 times the
        // largest magnitude. The direct sum takes n * n terms, about 16.8 million at that size.
        const double bound = 1e-12 * std::sqrt(static_cast<double>(n)) * MaxMagnitude(x);
        EXPECT_LT(MaxDifference(Transform(n, x, StagedFftPlan::Forward), DirectDft(x, +1)), bound)
            << "Forward (positive exponent), n = " << n;
        EXPECT_LT(MaxDifference(Transform(n, x, StagedFftPlan::Backward), DirectDft(x, -1)), bound)
            << "Backward, n = " << n;
    }
}

TEST(StagedFftPlan, RoundTripOfAMillionPoints)
{
    const size_t n = size_t{1} << 20;
    const Vector x = RandomVector(n, 20);
    StagedFftPlan* plan = StagedFftPlan::GetCachedInstance(n);
    StagedFftPlan::InstanceData data;
    Vector spectrum(n), back(n);
    plan->Compute(data, x, spectrum, StagedFftPlan::Forward);
    plan->Compute(data, spectrum, back, StagedFftPlan::Backward);
    // Relative to the largest input element, so the limit does not depend on the input's scale.
    const double error = MaxDifference(back, x) / MaxMagnitude(x);
    RecordProperty("round_trip_error_2_20", testing::PrintToString(error));
    EXPECT_LT(error, 1e-10);
}

TEST(StagedFftPlan, InPlaceEqualsOutOfPlaceBitForBit)
{
    // The sizes cover plans without an inner plan (up to 2048), with one inner level (4096 and
    // 32768) and with two (131072 runs 32768, which runs 2048).
    for (size_t n : {size_t{1}, size_t{2}, size_t{8}, size_t{2048}, size_t{4096}, size_t{32768}, size_t{131072}})
    {
        for (int direction : {StagedFftPlan::Forward, StagedFftPlan::Backward})
        {
            const Vector x = RandomVector(n, 3);
            const Vector outOfPlace = Transform(n, x, direction);
            Vector inPlace = x;
            StagedFftPlan::InstanceData data;
            StagedFftPlan::GetCachedInstance(n)->Compute(data, inPlace, inPlace,
                                                         static_cast<StagedFftPlan::Direction>(direction));
            ASSERT_EQ(inPlace, outOfPlace) << "n = " << n << ", direction " << direction;
        }
    }
}

TEST(StagedFftPlan, RealInputEqualsComplexInputWithZeroImaginaryParts)
{
    for (size_t n : {size_t{16}, size_t{8192}})
    {
        std::vector<float> real(n);
        Vector complex(n);
        for (size_t i = 0; i < n; ++i)
        {
            real[i] = static_cast<float>(std::sin(0.3 * static_cast<double>(i)) + 0.001 * static_cast<double>(i));
            // The imaginary part is 0 and the real part is the value already rounded to float.
            // Taking the unrounded double here would feed the two transforms different numbers and
            // break the exact comparison.
            complex[i] = {real[i], 0.0};
        }
        StagedFftPlan::InstanceData data;
        Vector fromReal(n);
        StagedFftPlan::GetCachedInstance(n)->Compute(data, real, fromReal, StagedFftPlan::Forward);
        EXPECT_EQ(fromReal, Transform(n, complex, StagedFftPlan::Forward)) << "n = " << n;
    }
}

TEST(StagedFftPlan, SmallestPlans)
{
    StagedFftPlan* one = StagedFftPlan::GetCachedInstance(1);
    EXPECT_TRUE(one->Operations().empty());
    EXPECT_EQ(Transform(1, {{0.75, -2.5}}, StagedFftPlan::Forward), Vector({{0.75, -2.5}}));

    const Vector x{{1.5, -2.0}, {0.25, 4.0}};
    // For two points the only root besides 1 is -1, whatever the sign of the exponent, so both
    // directions give the same result. The expected values add first and multiply by r once;
    // scaling each input first could round differently.
    const double r = 1.0 / std::sqrt(2.0);
    for (int direction : {StagedFftPlan::Forward, StagedFftPlan::Backward})
    {
        const Vector y = Transform(2, x, direction);
        EXPECT_EQ(y[0], r * (x[0] + x[1]));
        EXPECT_EQ(y[1], r * (x[0] - x[1]));
    }
}

TEST(StagedFftPlan, ImpulseConstantAndSingleCycle)
{
    const size_t n = 64;
    const double root = std::sqrt(static_cast<double>(n));
    Vector impulse(n), constant(n, Complex(0.5, -0.25)), cycle(n);
    impulse[0] = 1.0;
    for (size_t m = 0; m < n; ++m)
        cycle[m] = std::polar(1.0, 2.0 * std::numbers::pi * static_cast<double>(m) / n);

    struct Case
    {
        const char* name;
        const Vector& input;
        int direction;
        Vector expected;
    };
    // Expected values for n = 64, where sqrt(n) is 8. The impulse spreads to 1/8 in each bin, and
    // the constant sums to 64 times its value, over 8, in bin 0. For the cycle, Backward's
    // negative exponent cancels it at k = 1, giving 64 / 8 = 8; Forward's positive exponent
    // completes whole turns at k = 63.
    Vector flat(n, Complex(1.0 / root, 0.0));
    Vector atZero(n), atOne(n), atLast(n);
    atZero[0] = Complex(0.5, -0.25) * root;
    atOne[1] = root;
    atLast[n - 1] = root;
    const Case cases[] = {
        {"impulse, Forward", impulse, StagedFftPlan::Forward, flat},
        {"impulse, Backward", impulse, StagedFftPlan::Backward, flat},
        {"constant, Forward", constant, StagedFftPlan::Forward, atZero},
        {"cycle e^(+j 2 pi m / n), Backward", cycle, StagedFftPlan::Backward, atOne},
        {"cycle e^(+j 2 pi m / n), Forward", cycle, StagedFftPlan::Forward, atLast},
        {"direction 0 acts as Backward", cycle, 0, atOne},
    };
    for (const Case& c : cases)
        EXPECT_LT(MaxDifference(Transform(n, c.input, c.direction), c.expected), 1e-13) << c.name;
}

TEST(StagedFftPlan, LargePlansRunTheirFirstPassesBlockByBlock)
{
    struct Case
    {
        size_t n;
        size_t innerSize;
        std::vector<Op> ops;
    };
    // A pass number is the base-2 logarithm of the length it completes, while the number with
    // Blocks is the inner size in elements. For 4096, blocks of 2048 = 2^11 stand for passes 1 to
    // 11 and only pass 12 remains; for 65536, blocks of 32768 = 2^15 leave pass 16.
    const Case cases[] = {
        {4, 0, {{Kind::PairPass, 1}, {Kind::Pass, 2}}},
        {2048,
         0,
         {{Kind::PairPass, 1},
          {Kind::Pass, 2},
          {Kind::Pass, 3},
          {Kind::Pass, 4},
          {Kind::Pass, 5},
          {Kind::Pass, 6},
          {Kind::Pass, 7},
          {Kind::Pass, 8},
          {Kind::Pass, 9},
          {Kind::Pass, 10},
          {Kind::Pass, 11}}},
        {4096, 2048, {{Kind::Blocks, 2048}, {Kind::PassLarge, 12}}},
        {32768,
         2048,
         {{Kind::Blocks, 2048},
          {Kind::PassLarge, 12},
          {Kind::PassLarge, 13},
          {Kind::PassLarge, 14},
          {Kind::PassLarge, 15}}},
        {65536, 32768, {{Kind::Blocks, 32768}, {Kind::Pass, 16}}},
        {131072, 32768, {{Kind::Blocks, 32768}, {Kind::Pass, 16}, {Kind::Pass, 17}}},
    };
    for (const Case& c : cases)
    {
        const StagedFftPlan* plan = StagedFftPlan::GetCachedInstance(c.n);
        EXPECT_EQ(plan->Size(), c.n);
        EXPECT_EQ(plan->Operations(), c.ops) << "n = " << c.n;
        // An innerSize of 0 means there is no inner plan. Otherwise the pointer must be the cached
        // plan of that size itself, not an equal copy.
        if (c.innerSize == 0)
            EXPECT_EQ(plan->InnerPlan(), nullptr);
        else
            EXPECT_EQ(plan->InnerPlan(), StagedFftPlan::GetCachedInstance(c.innerSize)) << "n = " << c.n;
    }
}

TEST(StagedFftPlan, CacheHandsOutOnePlanPerSize)
{
    StagedFftPlan* first = StagedFftPlan::GetCachedInstance(8192);
    EXPECT_EQ(StagedFftPlan::GetCachedInstance(8192), first);
    EXPECT_EQ(StagedFftPlan::GetCachedInstance(2048), first->InnerPlan());
}

TEST(StagedFftPlan, ElementsPastTheTransformKeepTheirValues)
{
    const size_t n = 4096;
    const Vector x = RandomVector(n, 11);
    Vector y(n + 5, Complex(9.0, -9.0));
    StagedFftPlan::InstanceData data;
    StagedFftPlan::GetCachedInstance(n)->Compute(data, x, y, StagedFftPlan::Forward);
    for (size_t i = n; i < y.size(); ++i)
        EXPECT_EQ(y[i], Complex(9.0, -9.0)) << i;
    // The plan's size, not the vector's, sets how much is transformed, so the first n elements
    // match a run into a vector of exactly n.
    EXPECT_EQ(Vector(y.begin(), y.begin() + n), Transform(n, x, StagedFftPlan::Forward));
}

TEST(StagedFftPlan, RefusesSizesThatAreNotPowersOfTwoAndShortVectors)
{
    // The two largest values check that the test uses the full width: cut to 32 bits, 2^32 + 1
    // would become the valid size 1. 2^33 is a power of two and is refused all the same.
    for (size_t bad : {size_t{0}, size_t{3}, size_t{6}, size_t{1000}, (size_t{1} << 32) + 1, size_t{1} << 33})
        EXPECT_THROW(StagedFftPlan::GetCachedInstance(bad), std::invalid_argument) << bad;

    StagedFftPlan* plan = StagedFftPlan::GetCachedInstance(16);
    StagedFftPlan::InstanceData data;
    Vector full(16, Complex(1.0, 0.0)), shortVector(15, Complex(2.0, 0.0));
    EXPECT_THROW(plan->Compute(data, full, shortVector, StagedFftPlan::Forward), std::invalid_argument);
    EXPECT_THROW(plan->Compute(data, shortVector, full, StagedFftPlan::Forward), std::invalid_argument);
    // The short vector was the output of the first refused call, so its old contents show that the
    // length check comes before any write.
    EXPECT_EQ(shortVector, Vector(15, Complex(2.0, 0.0))) << "nothing written before the refusal";
}

}  // namespace
