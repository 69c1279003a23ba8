// The single-threaded FFT convolution's partition and delay line, its own
// radix-2 plan against the staged FFT, each section's result against a
// direct convolution with the taps the partition gives it, and the whole
// processing loop against a direct convolution.
#include "convolution/FftConvolution.h"
#include "dsp/StagedFftPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using QmNumerics::FftConvolution;
using QmNumerics::Implementation::StagedFftPlan;
using Complex = std::complex<double>;

std::vector<float> RandomSignal(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = u(random);
    return x;
}

struct PartitionCase
{
    size_t length;
    std::vector<std::pair<size_t, size_t>> sections;  // (size, offset)
    size_t directSize;
    size_t delayLineLength;
};

TEST(FftConvolution, PartitionAndDelayLine)
{
    const PartitionCase cases[] = {
        {0, {}, 0, 1},
        {1, {}, 1, 2},
        {40, {}, 40, 128},
        {64, {}, 64, 128},
        {65, {{64, 64}}, 64, 128},
        // Remainder 44 after 128 at 128: max(88, 64) < 128, so the last halves.
        {300, {{64, 64}, {128, 128}, {64, 256}}, 64, 512},
        {10000,
         {{64, 64}, {128, 128}, {256, 256}, {512, 512}, {1024, 1024}, {2048, 2048}, {4096, 4096}, {2048, 8192}},
         64,
         16384},
    };
    for (const PartitionCase& c : cases)
    {
        SCOPED_TRACE("L = " + std::to_string(c.length));
        const std::vector<float> impulse = RandomSignal(c.length, 1);
        const FftConvolution convolution(impulse);
        std::vector<std::pair<size_t, size_t>> sections;
        for (const FftConvolution::Section& section : convolution.Sections())
            sections.emplace_back(section.size, section.delay + section.size);
        EXPECT_EQ(sections, c.sections);
        EXPECT_EQ(convolution.DirectSize(), c.directSize);
        EXPECT_EQ(convolution.DirectImpulse(),
                  std::vector<float>(impulse.begin(), impulse.begin() + static_cast<std::ptrdiff_t>(c.directSize)));
        EXPECT_EQ(convolution.GetDelayLine().buffer.size(), c.delayLineLength);
        EXPECT_EQ(convolution.GetDelayLine().mask, c.delayLineLength - 1);
    }
}

TEST(FftConvolution, PlanEqualsTheStagedPlanBitForBit)
{
    for (size_t n : {size_t{1}, size_t{2}, size_t{8}, size_t{4096}, size_t{65536}})
    {
        std::mt19937_64 random(n);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<Complex> x(n);
        for (Complex& c : x)
            c = {u(random), u(random)};
        const auto plan = FftConvolution::FftPlan::GetCachedPlan(n);
        StagedFftPlan::InstanceData data;
        for (int direction : {1, -1})
        {
            std::vector<Complex> own(n), staged(n), inPlace = x;
            plan->Compute(x, own, static_cast<FftConvolution::FftDirection>(direction));
            plan->Compute(inPlace, inPlace, static_cast<FftConvolution::FftDirection>(direction));
            StagedFftPlan::GetCachedInstance(n)->Compute(data, x, staged,
                                                         static_cast<StagedFftPlan::Direction>(direction));
            EXPECT_EQ(own, staged) << "n = " << n << ", direction " << direction;
            EXPECT_EQ(inPlace, own) << "n = " << n << ", direction " << direction;
        }
    }
}

TEST(FftConvolution, PlansAreSharedAndSizesChecked)
{
    EXPECT_EQ(FftConvolution::FftPlan::GetCachedPlan(256), FftConvolution::FftPlan::GetCachedPlan(256));
    EXPECT_EQ(FftConvolution::FftPlan::GetCachedPlan(256)->Size(), 256);
    for (size_t bad : {size_t{0}, size_t{3}, size_t{300}})
        EXPECT_THROW(FftConvolution::FftPlan::GetCachedPlan(bad), std::invalid_argument) << bad;
}

// Every section's Update against the direct sum over exactly its own N taps:
// a kernel filled with 2N impulse samples would add the next section's taps.
TEST(FftConvolution, EachSectionConvolvesItsOwnTapsAhead)
{
    for (size_t length : {size_t{65}, size_t{300}, size_t{10000}})
    {
        SCOPED_TRACE("L = " + std::to_string(length));
        const std::vector<float> impulse = RandomSignal(length, 2);
        FftConvolution convolution(impulse);
        FftConvolution::DelayLine line = convolution.GetDelayLine();
        const std::vector<float> x = RandomSignal(line.buffer.size() + 37, 3);
        for (float sample : x)
            line.Write(sample);
        const long newest = static_cast<long>(x.size()) - 1;

        for (FftConvolution::Section& section : convolution.Sections())
        {
            const size_t n = section.size;
            const size_t offset = section.delay + n;
            section.Update(line);
            double worst = 0.0;
            double scale = 0.0;
            for (size_t u = 1; u <= n; ++u)
            {
                // The section's share of the output u samples after the newest input.
                double expected = 0.0;
                for (size_t j = 0; j < n && offset + j < length; ++j)
                {
                    const long t = newest + static_cast<long>(u) - static_cast<long>(offset + j);
                    expected += static_cast<double>(impulse[offset + j]) * x[static_cast<size_t>(t)];
                }
                worst = std::max(worst, std::abs(section.sectionBuffer[n - u].real() - expected));
                scale = std::max(scale, std::abs(expected));
            }
            EXPECT_LT(worst, 1e-12 * static_cast<double>(n) * std::max(scale, 1.0))
                << "section of " << n << " at " << offset;
        }
    }
}

// The direct convolution in double of the first x.size() outputs.
std::vector<double> DirectConvolution(const std::vector<float>& impulse, const std::vector<float>& x)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t)
    {
        double sum = 0.0;
        for (size_t j = 0; j < impulse.size() && j <= t; ++j)
            sum += static_cast<double>(impulse[j]) * static_cast<double>(x[t - j]);
        y[t] = sum;
    }
    return y;
}

double AbsoluteSum(const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += std::abs(static_cast<double>(x));
    return sum;
}

// Lengths around the partition's edges: no section, exactly the head, one
// section, a last section that halves and one that reaches past the end, and
// a chain long enough for large sections. The input runs well past the
// impulse, so every section has updated many times and wrapped its phase.
TEST(FftConvolution, ProcessEqualsTheDirectConvolution)
{
    for (size_t length : {size_t{1}, size_t{2}, size_t{63}, size_t{64}, size_t{65}, size_t{128}, size_t{129},
                          size_t{300}, size_t{1000}, size_t{10000}})
    {
        SCOPED_TRACE("L = " + std::to_string(length));
        const std::vector<float> impulse = RandomSignal(length, 4);
        const std::vector<float> x = RandomSignal(3 * length + 1000, 5);
        FftConvolution convolution(impulse);
        std::vector<double> y(x.size());
        convolution.Process(x.data(), y.data(), x.size());
        const std::vector<double> expected = DirectConvolution(impulse, x);
        // |x| <= 1, so no output exceeds the impulse's absolute sum.
        const double bound = AbsoluteSum(impulse);
        double worst = 0.0;
        for (size_t t = 0; t < x.size(); ++t)
            worst = std::max(worst, std::abs(y[t] - expected[t]));
        EXPECT_LE(worst, 1e-9 * bound) << "largest error " << worst << " of a bound " << bound;
    }
}

// No latency: an impulse that is a delayed unit gives the input back with
// exactly that delay, from the first sample on, whether the delay falls in
// the head, on a section's first tap or inside a large section.
TEST(FftConvolution, ADelayedUnitDelaysTheInputExactly)
{
    for (size_t delay : {size_t{0}, size_t{63}, size_t{64}, size_t{200}, size_t{4095}, size_t{9000}})
    {
        SCOPED_TRACE("delay " + std::to_string(delay));
        std::vector<float> impulse(10000, 0.0f);
        impulse[delay] = 1.0f;
        FftConvolution convolution(impulse);
        const std::vector<float> x = RandomSignal(20000, 6);
        double worst = 0.0;
        for (size_t t = 0; t < x.size(); ++t)
        {
            const double expected = t >= delay ? static_cast<double>(x[t - delay]) : 0.0;
            worst = std::max(worst, std::abs(convolution.Process(x[t]) - expected));
        }
        EXPECT_LE(worst, 1e-9);
    }
}

// An empty impulse passes nothing; a block processed at once equals the same
// samples one at a time.
TEST(FftConvolution, EmptyImpulseAndBlocks)
{
    FftConvolution empty(std::vector<float>{});
    const std::vector<float> x = RandomSignal(500, 7);
    for (float sample : x)
        EXPECT_EQ(empty.Process(sample), 0.0);

    const std::vector<float> impulse = RandomSignal(700, 8);
    FftConvolution oneByOne(impulse);
    FftConvolution blocks(impulse);
    std::vector<double> single(x.size()), block(x.size());
    for (size_t t = 0; t < x.size(); ++t)
        single[t] = oneByOne.Process(x[t]);
    for (size_t done = 0, n = 1; done < x.size(); done += n, n = n * 2 + 1)
    {
        n = std::min(n, x.size() - done);
        blocks.Process(x.data() + done, block.data() + done, n);
    }
    EXPECT_EQ(single, block);
}

}  // namespace
