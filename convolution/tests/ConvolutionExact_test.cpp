// The engine against the direct double-precision convolution with the whole
// impulse: wet output only, settled, random blocks, mono and stereo (each
// channel its own impulse), in place and not, 44.1 and 48 kHz, three engine
// block sizes. Within one build the block partition changes no bit, neither
// channel of a stereo engine depends on the other's input, and a single
// impulse comes out delayed by exactly its position at every boundary of the
// schedule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convolution/ConvolutionReverb.h"
#include "convolution/tests/EngineTestSupport.h"

namespace {

using QmNumerics::ConvolutionReverb;
using QmNumerics::SchedulerPolicy;
using namespace vorn::test;

constexpr double kTolerance = 1e-5;  // of sum |h|, the inputs being within [-1, 1]
// As the plug-ins run it: real-time section threads where the system allows
// them (niced otherwise), so that a loaded machine slows the engine down
// rather than starving its largest sections.
constexpr SchedulerPolicy kPolicy = SchedulerPolicy::Realtime;

struct ExactCase
{
    size_t taps;
    bool stereo;
    size_t sampleRate;
    size_t engineBlock;
};

std::string Name(const ExactCase& c)
{
    return "N " + std::to_string(c.taps) + (c.stereo ? " stereo" : " mono") + " at " + std::to_string(c.sampleRate) +
           " Hz, B " + std::to_string(c.engineBlock);
}

// The inputs run a little past the impulse's end, so that every output
// sample depends on every part of it; long impulses get sparse inputs.
void CheckExact(const ExactCase& c, unsigned seed)
{
    SCOPED_TRACE(Name(c));
    const size_t length = c.taps + 6000;
    const bool sparse = c.taps > 4097;
    const std::vector<float> hLeft = DecayingNoise(c.taps, seed);
    const std::vector<float> hRight = DecayingNoise(c.taps, seed + 1);
    const std::vector<float> xLeft = TestInput(length, sparse, seed + 2);
    const std::vector<float> xRight = TestInput(length, sparse, seed + 3);
    const std::vector<size_t> blocks = RandomBlocks(length, 4096, seed + 4);
    const bool inPlace = seed % 2 == 0;

    if (!c.stereo)
    {
        ConvolutionReverb reverb(kPolicy, c.taps, hLeft, c.sampleRate, c.engineBlock);
        SetWetOnly(reverb);
        const std::vector<float> y = RunMono(reverb, xLeft, blocks, inPlace);
        EXPECT_LE(MaxError(y, DirectConvolution(hLeft, xLeft)), kTolerance * SumOfMagnitudes(hLeft));
        EXPECT_FALSE(reverb.Engine().BackgroundFailed());
        return;
    }
    ConvolutionReverb reverb(kPolicy, c.taps, hLeft, hRight, c.sampleRate, c.engineBlock);
    SetWetOnly(reverb);
    const auto [yLeft, yRight] = RunStereo(reverb, xLeft, xRight, blocks, inPlace);
    EXPECT_LE(MaxError(yLeft, DirectConvolution(hLeft, xLeft)), kTolerance * SumOfMagnitudes(hLeft));
    EXPECT_LE(MaxError(yRight, DirectConvolution(hRight, xRight)), kTolerance * SumOfMagnitudes(hRight));
    EXPECT_FALSE(reverb.Engine().BackgroundFailed());
}

TEST(ConvolutionExact, EqualsTheDirectConvolutionWithTheWholeImpulse)
{
    unsigned seed = 1;
    for (size_t taps : {1, 2, 65, 581, 582, 2000, 4097, 48000})
    {
        for (bool stereo : {false, true})
        {
            for (size_t rate : {44100, 48000})
            {
                for (size_t block : {64, 256, 1024})
                    CheckExact({taps, stereo, rate, block}, seed++);
            }
        }
    }
}

// 20 s at the host rate, the longest impulse the plug-ins take.
TEST(ConvolutionExact, TwentySecondImpulses)
{
    CheckExact({960000, false, 48000, 256}, 101);
    CheckExact({960000, true, 48000, 1024}, 102);
    CheckExact({882000, false, 44100, 64}, 103);
}

// Within one build every output sample is computed the same way whatever the
// host's blocks: two partitions give the same bits.
TEST(ConvolutionExact, TheBlockPartitionChangesNoBit)
{
    for (size_t taps : {4097, 48000})
    {
        const std::vector<float> hLeft = DecayingNoise(taps, 7), hRight = DecayingNoise(taps, 8);
        const std::vector<float> xLeft = TestInput(taps + 6000, false, 9), xRight = TestInput(taps + 6000, false, 10);
        std::vector<std::vector<float>> outputs;
        for (unsigned partition : {11u, 12u})
        {
            ConvolutionReverb reverb(kPolicy, taps, hLeft, hRight, 48000, 256);
            SetWetOnly(reverb);
            const auto [l, r] = RunStereo(reverb, xLeft, xRight, RandomBlocks(xLeft.size(), 4096, partition), false);
            std::vector<float> both = l;
            both.insert(both.end(), r.begin(), r.end());
            outputs.push_back(both);
        }
        ASSERT_EQ(outputs[0].size(), outputs[1].size());
        EXPECT_EQ(std::memcmp(outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof(float)), 0)
            << "N " << taps;
    }
}

// Each channel of a stereo engine is computed from its own input alone: the
// left output has the same bits whatever the right input is, and a silent
// right input gives an exactly silent right output (hosts that run in place
// may feed an output back as the next block's input, so rounding leaked from
// one channel into the other would come back).
TEST(ConvolutionExact, EachChannelComputedFromItsOwnInputAlone)
{
    for (size_t taps : {4097, 48000})
    {
        SCOPED_TRACE("N " + std::to_string(taps));
        const std::vector<float> hLeft = DecayingNoise(taps, 31), hRight = DecayingNoise(taps, 32);
        const std::vector<float> x = TestInput(taps + 6000, false, 33), noise = TestInput(taps + 6000, false, 34);
        const std::vector<float> silence(x.size(), 0.0f);
        const std::vector<size_t> blocks = RandomBlocks(x.size(), 4096, 35);
        const auto run = [&](const std::vector<float>& right) {
            ConvolutionReverb reverb(kPolicy, taps, hLeft, hRight, 48000, 256);
            SetWetOnly(reverb);
            return RunStereo(reverb, x, right, blocks, false);
        };
        const auto [leftAlone, silentRight] = run(silence);
        const auto [leftWithNoise, noiseRight] = run(noise);
        ASSERT_EQ(leftAlone.size(), leftWithNoise.size());
        EXPECT_EQ(std::memcmp(leftAlone.data(), leftWithNoise.data(), leftAlone.size() * sizeof(float)), 0);
        size_t nonZero = 0;
        for (float v : silentRight)
            nonZero += v != 0.0f;
        EXPECT_EQ(nonZero, 0u) << "samples of the silent channel's output";
    }
}

// A single impulse at position k: nothing before it, then the impulse response,
// for k at the head's end and at each section's offset and its neighbours.
TEST(ConvolutionExact, AnImpulseAtKComesOutDelayedExactlyK)
{
    const size_t taps = 48000;
    const std::vector<float> h = DecayingNoise(taps, 21);
    const double tolerance = kTolerance * SumOfMagnitudes(h);
    std::vector<size_t> positions;
    {
        ConvolutionReverb probe(kPolicy, taps, h, 48000, 256);
        const size_t d = probe.Engine().HeadLength();
        positions = {0, d - 1, d};
        for (const QmNumerics::SectionPlan& plan : probe.Engine().Schedule().sections)
        {
            positions.push_back(plan.sampleOffset - 1);
            positions.push_back(plan.sampleOffset);
            positions.push_back(plan.sampleOffset + 1);
        }
    }
    for (size_t k : positions)
    {
        ConvolutionReverb reverb(kPolicy, taps, h, 48000, 256);
        SetWetOnly(reverb);
        std::vector<float> x(k + taps + 64, 0.0f);
        x[k] = 1.0f;
        const std::vector<float> y = RunMono(reverb, x, RandomBlocks(x.size(), 1024, static_cast<unsigned>(k)), false);
        size_t firstNonZero = 0;
        while (firstNonZero < y.size() && y[firstNonZero] == 0.0f)
            ++firstNonZero;
        EXPECT_EQ(firstNonZero, k) << "k " << k;
        double worst = 0.0;
        for (size_t j = 0; j < taps; ++j)
            worst = std::max(worst, std::fabs(static_cast<double>(y[k + j]) - static_cast<double>(h[j])));
        EXPECT_LE(worst, tolerance) << "k " << k;
    }
}

}  // namespace
