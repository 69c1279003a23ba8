// The three-band tone stack and its biquads against their designs: flat knobs
// pass the input bit for bit; each band's magnitude at the figures a user
// reads off the knobs; the block filter equals a double-precision direct-form
// reference whatever the block lengths; the magnitude it reports is the gain
// measured on sines; empty blocks, growing blocks and channel-count changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/ThreeBandToneStack.h"
#include "testsupport/Signals.h"
#include "testsupport/SineFit.h"

namespace tonestack_dsp::tone_stack::test {
namespace {

using recursive_linear_filter::BiquadParams;

constexpr double kRate = 48000;

double Angle(double hz, double rate = kRate)
{
    return 2.0 * std::numbers::pi * hz / rate;
}

double Db(double gain)
{
    return 20.0 * std::log10(gain);
}

// One band's biquad in plain double-precision direct form I.
struct Reference
{
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double Tick(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

enum class Kind
{
    LowShelf,
    Peaking,
    HighShelf
};

// Written out from the formulas, independently of the filter classes.
Reference Design(Kind kind, double f, double dB, double q, double rate)
{
    const double A = std::pow(10.0, dB / 40.0);
    const double w = 2.0 * std::numbers::pi * f / rate;
    const double c = std::cos(w), s = std::sin(w);
    const double alpha = s / (2.0 * q);
    const double r = 2.0 * std::sqrt(A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (kind)
    {
    case Kind::LowShelf:
        b0 = A * ((A + 1) - (A - 1) * c + r);
        b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - r);
        a0 = (A + 1) + (A - 1) * c + r;
        a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - r;
        break;
    case Kind::Peaking:
        b0 = 1 + alpha * A;
        b1 = -2 * c;
        b2 = 1 - alpha * A;
        a0 = 1 + alpha / A;
        a1 = -2 * c;
        a2 = 1 - alpha / A;
        break;
    default:
        b0 = A * ((A + 1) + (A - 1) * c + r);
        b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - r);
        a0 = (A + 1) - (A - 1) * c + r;
        a1 = 2 * ((A - 1) - (A + 1) * c);
        a2 = (A + 1) - (A - 1) * c - r;
        break;
    }
    return Reference{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The stack's knobs as three references in series.
struct StackReference
{
    Reference bass, mid, treble;
    StackReference(double b, double m, double t, double rate)
        : bass(Design(Kind::LowShelf, 150, 4 * (b - 5), 0.707, rate)),
          mid(Design(Kind::Peaking, 425, 3 * (m - 5), 3 * (m - 5) < 0 ? 1.5 : 0.7, rate)),
          treble(Design(Kind::HighShelf, 1800, 2 * (t - 5), 0.707, rate))
    {}
    double Tick(double x) { return treble.Tick(mid.Tick(bass.Tick(x))); }
};

BasicNamToneStack Stack(double bass, double mid, double treble, double rate = kRate)
{
    BasicNamToneStack s;
    s.SetParam(BasicNamToneStack::kBass, bass);
    s.SetParam(BasicNamToneStack::kMid, mid);
    s.SetParam(BasicNamToneStack::kTreble, treble);
    s.Reset(rate, 2048);
    return s;
}

// Runs `channels` through the stack in blocks of the given lengths, in turn.
std::vector<std::vector<float>> RunBlocks(BasicNamToneStack& s, std::vector<std::vector<float>> channels,
                                          const std::vector<int>& blocks)
{
    std::vector<std::vector<float>> out(channels.size(), std::vector<float>(channels[0].size()));
    std::vector<float*> in(channels.size());
    std::size_t done = 0;
    for (std::size_t b = 0; done < channels[0].size(); ++b)
    {
        const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(channels[0].size() - done));
        for (std::size_t c = 0; c < channels.size(); ++c)
            in[c] = channels[c].data() + done;
        float** y = s.Process(in.data(), static_cast<int>(channels.size()), n);
        for (std::size_t c = 0; c < channels.size(); ++c)
            std::copy(y[c], y[c] + n, out[c].begin() + static_cast<std::ptrdiff_t>(done));
        done += static_cast<std::size_t>(n);
    }
    return out;
}

TEST(ThreeBandToneStack, FlatKnobsPassTheInputBitForBit)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        BasicNamToneStack s = Stack(5, 5, 5, rate);
        const std::vector<float> left = vorn::test::Noise(20000, 0.9f, 1), right = vorn::test::Noise(20000, 0.9f, 2);
        const auto out = RunBlocks(s, {left, right}, {64, 100, 1});
        EXPECT_EQ(out[0], left) << rate;
        EXPECT_EQ(out[1], right) << rate;
        EXPECT_EQ(s.GetFrequencyResponse(Angle(1000)), 1.0);
    }
}

TEST(ThreeBandToneStack, KnobFigures)
{
    struct Case
    {
        double bass, mid, treble, hz, expectedDb, tolerance;
    };
    const Case cases[] = {
        {10, 5, 5, 0, 20.0, 1e-9},     {10, 5, 5, 30, Db(9.921), 0.005}, {10, 5, 5, 150, 10.0, 0.01},
        {10, 5, 5, 15000, 0.0, 0.01},  {0, 5, 5, 150, -10.0, 0.01},      {0, 5, 5, 0, -20.0, 1e-9},
        {5, 0, 5, 425, -15.0, 0.01},   {5, 10, 5, 425, 15.0, 0.01},      {5, 5, 10, 1800, 5.0, 0.01},
        {5, 5, 10, 15000, 10.0, 0.05}, {5, 5, 0, 1800, -5.0, 0.01},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.bass << "/" << c.mid << "/" << c.treble << " at " << c.hz << " Hz");
        BasicNamToneStack s = Stack(c.bass, c.mid, c.treble);
        EXPECT_NEAR(Db(s.GetFrequencyResponse(Angle(c.hz))), c.expectedDb, c.tolerance);
    }
}

// The narrower cut: at mid 0 the band is -7.5 dB (half the dB) closer to 425 Hz
// than at mid 10's +7.5 dB, as Q 1.5 against Q 0.7 makes it.
TEST(ThreeBandToneStack, TheMidCutsNarrowerThanItBoosts)
{
    BasicNamToneStack cut = Stack(5, 0, 5), boost = Stack(5, 10, 5);
    EXPECT_LT(std::abs(Db(cut.GetFrequencyResponse(Angle(850)))), std::abs(Db(boost.GetFrequencyResponse(Angle(850)))));
}

// Any knobs, any blocks, both channels: the reference within 1e-5 at a
// guitar's level, the knobs' extremes included. The float histories' rounding
// grows with the signal and with the rate (the 150 Hz shelf's poles move
// towards z = 1): at full scale it stays 78 dB below the peak.
TEST(ThreeBandToneStack, EqualsTheDoublePrecisionReference)
{
    struct Case
    {
        double bass, mid, treble, rate;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {10, 0, 10, 48000, {64}},
        {0, 10, 0, 44100, {1, 7, 300}},
        {2.5, 7, 9, 96000, {4096}},
        {7.3, 1.2, 3.3, 32000, {2048, 17}},
    };
    for (const Case& c : cases)
    {
        for (float amplitude : {0.05f, 0.5f})
        {
            SCOPED_TRACE(::testing::Message() << c.bass << "/" << c.mid << "/" << c.treble << " at " << c.rate
                                              << ", amplitude " << amplitude);
            BasicNamToneStack s = Stack(c.bass, c.mid, c.treble, c.rate);
            const std::vector<float> left = vorn::test::Noise(30000, amplitude, 3);
            const std::vector<float> right = vorn::test::Noise(30000, amplitude, 4);
            const auto out = RunBlocks(s, {left, right}, c.blocks);
            StackReference refL(c.bass, c.mid, c.treble, c.rate), refR(c.bass, c.mid, c.treble, c.rate);
            double worst = 0.0, peak = 0.0;
            for (std::size_t n = 0; n < left.size(); ++n)
            {
                const double l = refL.Tick(left[n]), r = refR.Tick(right[n]);
                worst = std::max({worst, std::abs(out[0][n] - l), std::abs(out[1][n] - r)});
                peak = std::max({peak, std::abs(l), std::abs(r)});
            }
            if (amplitude < 0.1f)
            {
                EXPECT_LT(worst, 1e-5);
            }
            EXPECT_LT(worst, 1.2e-4 * peak);
        }
    }
}

// The magnitude the stack reports is what a sine through it measures.
TEST(ThreeBandToneStack, ReportedMagnitudeIsTheMeasuredGain)
{
    const double knobs[][3] = {{10, 5, 5}, {5, 0, 5}, {3, 8, 10}, {0, 10, 0}};
    for (const auto& k : knobs)
    {
        for (double hz : {40.0, 150.0, 425.0, 1800.0, 9000.0})
        {
            SCOPED_TRACE(::testing::Message() << k[0] << "/" << k[1] << "/" << k[2] << " at " << hz << " Hz");
            BasicNamToneStack s = Stack(k[0], k[1], k[2]);
            const std::vector<float> sine = vorn::test::Sine(hz, kRate, 36000, 0.1);
            const auto out = RunBlocks(s, {sine}, {512});
            EXPECT_NEAR(Db(vorn::test::FittedSineGain(out[0], hz, kRate, 24000, 0.1)),
                        Db(s.GetFrequencyResponse(Angle(hz))), 0.1);
        }
    }
}

TEST(ThreeBandToneStack, EmptyBlocksLongBlocksAndChannelChanges)
{
    const std::vector<float> x = vorn::test::Noise(12000, 0.5f, 5);
    BasicNamToneStack one = Stack(9, 2, 7);
    const auto whole = RunBlocks(one, {x}, {100});
    // Empty blocks in between change nothing; a block beyond the prepared
    // 2048 frames grows the buffers and filters on.
    BasicNamToneStack other = Stack(9, 2, 7);
    float* in[1] = {const_cast<float*>(x.data())};
    other.Process(in, 1, 0);
    const auto split = RunBlocks(other, {x}, {100, 0, 5000, 0});
    EXPECT_EQ(split[0], whole[0]);

    // From one channel to two and back: the histories start from silence.
    BasicNamToneStack s = Stack(9, 2, 7);
    RunBlocks(s, {x}, {256});
    const auto two = RunBlocks(s, {x, x}, {256});
    BasicNamToneStack fresh = Stack(9, 2, 7);
    EXPECT_EQ(two[0], RunBlocks(fresh, {x, x}, {256})[0]);
}

// The biquads' own recursion (histories in registers) is the general one's,
// bit for bit, over blocks of every length and both channels.
TEST(ThreeBandToneStack, BiquadsRecurseAsTheGeneralFilter)
{
    recursive_linear_filter::Peaking fast, general;
    for (auto* f : {&fast, &general})
        f->SetParams(BiquadParams(425, -9, 1.5, kRate));
    const std::vector<float> left = vorn::test::Noise(5000, 0.5f, 7), right = vorn::test::Noise(5000, 0.5f, 8);
    std::size_t done = 0;
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 64, 100, 0, 1000, 2048, 7, 5000})
    {
        n = std::min(n, left.size() - done);
        SCOPED_TRACE(::testing::Message() << "block of " << n << " at " << done);
        float* in[2] = {const_cast<float*>(left.data() + done), const_cast<float*>(right.data() + done)};
        float** y = fast.Process(in, 2, n);
        const std::vector<float> fastLeft(y[0], y[0] + n), fastRight(y[1], y[1] + n);
        float** z = general.recursive_linear_filter::Base::Process(in, 2, n);
        EXPECT_EQ(fastLeft, std::vector<float>(z[0], z[0] + n));
        EXPECT_EQ(fastRight, std::vector<float>(z[1], z[1] + n));
        done += n;
    }
    EXPECT_EQ(done, left.size());
}

}  // namespace
}  // namespace tonestack_dsp::tone_stack::test
