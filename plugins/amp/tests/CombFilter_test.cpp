// The comb filter: delays and taps for the control settings, its impulse
// response, notch depths measured with sines against what its taps give, and
// the controls' change detection.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/tests/SineGain.h"
#include "plugins/amp/CabSim.ports.h"
#include "plugins/amp/CombFilter2.h"

namespace vorn {
namespace {

// The cabinet simulator's comb controls.
constexpr const portgen::Port& kDepth = cab_sim_ports::kPorts[PortIndex(cab_sim_ports::kTable, "comb_depth")];
// Looked up by symbol at compile time, so reordering the table does no harm. The port's range is
// what UpdateControls clamps to: 500 becomes 1000 and 20000 becomes 10000.
constexpr const portgen::Port& kFrequency = cab_sim_ports::kPorts[PortIndex(cab_sim_ports::kTable, "comb_frequency")];

// A comb filter set up for a rate, a notch frequency and a depth.
struct Comb : CombFilter
{
    // The rate comes first because the design turns the frequency into samples: 48000 / (2 * 1000)
    // = 24. Reset comes last, so each test starts from silent delay lines. Mind the argument
    // orders: the base constructor takes depth before frequency, UpdateFilter frequency before
    // depth.
    Comb(double rate, float frequency, float depth) : CombFilter(kDepth, kFrequency)
    {
        SetSampleRate(rate);
        UpdateFilter(frequency, depth);
        Reset();
    }
};

// What the filter's own taps and delays give at a frequency: the direct path
// after its delay, plus the interpolator (tap 23 meets the newest sample) after
// the comb delay.
double KernelResponse(const CombFilter& c, double frequency, double rate)
{
    // Radians per sample, so a delay of n samples turns the phase by -w * n.
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    std::complex<double> h = c.DirectGain() * std::polar(1.0, -w * c.DirectDelay());
    // Tap i is reached after CombDelay() + 23 - i samples. For a 1 kHz notch at 48 kHz the centre
    // tap, 12, gives 13 + 11 = 24 samples, half a period.
    for (int i = 0; i < CombFilter::kTaps; ++i)
        h += static_cast<double>(c.Kernel()[i]) * std::polar(1.0, -w * (c.CombDelay() + (CombFilter::kTaps - 1 - i)));
    return std::abs(h);
}

// Runs the live filter, so its delay lines advance, and a second measurement starts from whatever
// the first left in them.
double Measured(CombFilter& c, double frequency, double rate)
{
    return test::MeasureSineGain([&](double x) { return static_cast<double>(c.Tick(static_cast<float>(x))); },
                                 frequency, rate, 0.05, 0.2);
}

TEST(CombFilter, DelaysAndTapsForTheSettings)
{
    struct Case
    {
        double rate;
        float frequency;
        float delay;
        std::uint32_t combDelay, directDelay;
        bool singleTap;
    };
    // The total delay is rate / (2 * frequency), and the centre tap supplies 11 samples of it
    // after rounding. A longer delay puts the rest into combDelay: 24 - 11 = 13, 96 - 11 = 85. A
    // shorter one holds back the direct path instead: 2.4 rounds to 2, and 11 - 2 = 9. One of the
    // two is therefore always 0.
    const Case cases[] = {
        {48000, 1000, 24.0f, 13, 0, true},   {48000, 10000, 2.4f, 0, 9, false},  {21000, 1000, 10.5f, 0, 0, false},
        {44100, 1000, 22.05f, 11, 0, false}, {192000, 1000, 96.0f, 85, 0, true}, {44100, 10000, 2.205f, 0, 9, false},
        {48000, 4000, 6.0f, 0, 5, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, notch at " << c.frequency);
        const float depth = 0.8f;
        Comb comb(c.rate, c.frequency, depth);
        EXPECT_FLOAT_EQ(comb.Delay(), c.delay);
        EXPECT_EQ(comb.CombDelay(), c.combDelay);
        EXPECT_EQ(comb.DirectDelay(), c.directDelay);
        // The gains add up to 1 at any depth; here they are 0.6 and 0.4.
        EXPECT_DOUBLE_EQ(comb.DirectGain(), 1.0 - depth / 2);
        EXPECT_DOUBLE_EQ(comb.CombGain(), depth / 2);
        double sum = 0.0;
        for (int i = 0; i < CombFilter::kTaps; ++i)
            sum += comb.Kernel()[i];
        EXPECT_NEAR(sum, depth / 2, 1e-6) << "the taps add up to the comb gain";
        // With tap 0 unused, taps 1 to 23 lie evenly around the centre, 11 on each side.
        EXPECT_EQ(comb.Kernel()[0], 0.0f);
        // A whole number of samples needs no interpolation: the centre tap carries the full comb
        // gain and the others are exactly 0.
        if (c.singleTap)
        {
            for (int i = 0; i < CombFilter::kTaps; ++i)
                EXPECT_EQ(comb.Kernel()[i], i == CombFilter::kCentreTap ? depth / 2 : 0.0f) << i;
        }
    }
}

TEST(CombFilter, HalfSampleDelayRoundsAwayFromZero)
{
    // 10.5 samples: whole 11, fraction -0.5: the sinc peaks half-way between taps
    // 12 and 13 (a delay of 10.5 through the interpolator alone).
    Comb comb(21000, 1000, 1.0f);
    // Rounded to 11, the delay matches the centre tap exactly and neither path needs more. Rounded
    // to 10, the direct path would need a delay of 1.
    EXPECT_EQ(comb.CombDelay(), 0u);
    EXPECT_EQ(comb.DirectDelay(), 0u);
    const float* k = comb.Kernel();
    for (int i = 0; i < CombFilter::kTaps; ++i)
    {
        // Taps 12 and 13 stand for delays of 11 and 10 samples, either side of 10.5, so they must
        // outweigh the rest.
        if (i != 12 && i != 13)
        {
            EXPECT_LT(std::fabs(k[i]), k[12]) << i;
            EXPECT_LT(std::fabs(k[i]), k[13]) << i;
        }
    }
    // Half a period of 1 kHz at 21 kHz is 10.5 samples, so the two paths cancel if the
    // interpolator really delays by that much.
    EXPECT_NEAR(KernelResponse(comb, 1000.0, 21000), 0.0, 1e-3);
}

TEST(CombFilter, ImpulseResponseIsDirectPathPlusTaps)
{
    // Both kinds of delay: 24 and 8 samples are whole, 2.4 and about 3.92 are fractional.
    for (float frequency : {1000.0f, 3000.0f, 10000.0f, 6123.0f})
    {
        SCOPED_TRACE(frequency);
        Comb comb(48000, frequency, 0.6f);
        std::vector<float> h;
        // 80 samples reach past the longest response here, 13 + 23 = 36 at 1 kHz, so the silence
        // after it is checked too.
        for (int n = 0; n < 80; ++n)
            h.push_back(comb.Tick(n == 0 ? 1.0f : 0.0f));
        const std::uint32_t d = comb.DirectDelay();
        const std::uint32_t c = comb.CombDelay();
        for (int n = 0; n < 80; ++n)
        {
            // The direct gain at depth 0.6 is 1 - 0.3 = 0.7.
            float want = n == static_cast<int>(d) ? 0.7f : 0.0f;
            // The tap that the impulse meets at sample n. For 1 kHz, c is 13 and n = 24 gives 23 -
            // 11 = 12, the centre. The tap is added to the direct path because both can fall on
            // one sample, as at n = 9 for 10 kHz.
            const int tap = CombFilter::kTaps - 1 - (n - static_cast<int>(c));
            if (tap >= 0 && tap < CombFilter::kTaps)
                want += comb.Kernel()[tap];
            EXPECT_NEAR(h[n], want, 1e-7) << n;
        }
    }
}

TEST(CombFilter, DepthZeroIsAPureDelay)
{
    for (float frequency : {1000.0f, 10000.0f, 5000.0f})
    {
        Comb comb(48000, frequency, 0.0f);
        std::vector<float> x(200);
        for (std::size_t n = 0; n < x.size(); ++n)
            x[n] = std::sin(0.37f * static_cast<float>(n));
        for (std::size_t n = 0; n < x.size(); ++n)
        {
            const float y = comb.Tick(x[n]);
            const std::size_t d = comb.DirectDelay();
            // At depth 0 the direct gain is exactly 1 and the taps are 0, so samples must come
            // through unaltered, only later: by 0, 9 and 6 samples for the three frequencies.
            ASSERT_EQ(y, n >= d ? x[n - d] : 0.0f) << frequency << " " << n;
        }
    }
}

// Depth 1: the first notch at the chosen frequency is at least 60 dB deep, whole
// or fractional delay; other frequencies measure as the taps give.
TEST(CombFilter, NotchesMeasuredWithSines)
{
    struct Case
    {
        double rate;
        float frequency;
    };
    const Case cases[] = {{48000, 1000}, {48000, 10000}, {48000, 3333},  {44100, 5000},
                          {44100, 1000}, {96000, 7000},  {192000, 2500}, {88200, 10000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, notch at " << c.frequency);
        Comb comb(c.rate, c.frequency, 1.0f);
        EXPECT_LT(test::ToDb(Measured(comb, c.frequency, c.rate)), -60.0);
        for (double f : {0.5 * c.frequency, 1.5 * c.frequency, 2.0 * c.frequency, 0.37 * c.frequency})
        {
            // Keeps clear of the top of the band. The tightest row, 10 kHz at 48 kHz, goes up to
            // 20 kHz, under its limit of 21.6 kHz.
            if (f >= 0.45 * c.rate)
                continue;
            SCOPED_TRACE(f);
            EXPECT_NEAR(test::ToDb(Measured(comb, f, c.rate)), test::ToDb(KernelResponse(comb, f, c.rate)), 0.01);
        }
    }
    // At 48 kHz the peaks between the notches are at unity.
    for (float frequency : {1000.0f, 10000.0f})
    {
        Comb comb(48000, frequency, 1.0f);
        EXPECT_NEAR(test::ToDb(Measured(comb, 2.0 * frequency, 48000)), 0.0, 0.1) << frequency;
        EXPECT_NEAR(test::ToDb(Measured(comb, 1.5 * frequency, 48000)), -3.01, 0.05) << frequency;
    }
}

TEST(CombFilter, ResponseOfTheIdealDelay)
{
    Comb comb(48000, 1000, 1.0f);
    // The tolerance of 1e-9 is possible because this response comes from the exact delay, not from
    // the interpolating taps, which only approximate it.
    EXPECT_NEAR(comb.GetFrequencyResponse(1000.0f), 0.0, 1e-9);
    EXPECT_NEAR(comb.GetFrequencyResponse(2000.0f), 1.0, 1e-9);
    EXPECT_NEAR(comb.GetFrequencyResponse(1500.0f), std::sqrt(0.5), 1e-9);
    // At depth 0.5 the gains are 0.75 and 0.25, so their difference, 0.5, remains at the notch.
    comb.UpdateFilter(1000.0f, 0.5f);
    EXPECT_NEAR(comb.GetFrequencyResponse(1000.0f), 0.5, 1e-9);
}

TEST(CombFilter, ControlsApplyOnlyRealChanges)
{
    // A plain CombFilter, not Comb: that one already applies settings in its constructor, and the
    // first read tested here would no longer be the first.
    CombFilter comb(kDepth, kFrequency);
    comb.SetSampleRate(48000);
    float depth = 1.0f;
    float frequency = 10000.0f;
    // The filter reads these variables through the pointers at each UpdateControls, so assigning
    // to them below is how the test moves a control. They must outlive its last read.
    comb.ConnectDepth(&depth);
    comb.ConnectFrequency(&frequency);
    EXPECT_TRUE(comb.UpdateControls()) << "the first read always applies";
    EXPECT_FALSE(comb.UpdateControls());
    // A copy, since Kernel() points to the filter's own taps, which the next change overwrites.
    const std::vector<float> full(comb.Kernel(), comb.Kernel() + CombFilter::kTaps);

    // Only the depth: the taps are redesigned for the last frequency.
    depth = 0.5f;
    EXPECT_TRUE(comb.UpdateControls());
    EXPECT_FLOAT_EQ(comb.Delay(), 2.4f);
    for (int i = 0; i < CombFilter::kTaps; ++i)
        EXPECT_NEAR(comb.Kernel()[i], full[i] / 2, 1e-7) << i;

    // The steps build on one another: each is judged against the values the previous one left in
    // force, so their order matters. In the fourth only the depth is new, because 20000 still
    // clamps to 10000.
    struct Step
    {
        float depth, frequency;
        bool applies;
        float lastDepth, lastFrequency;
    };
    const Step steps[] = {
        {0.5f, NAN, false, 0.5f, 10000.0f},  // NaN never counts
        {NAN, 10000.0f, false, 0.5f, 10000.0f},
        {0.5f, 20000.0f, false, 0.5f, 10000.0f},  // clamps to the value already in force
        {2.0f, 20000.0f, true, 1.0f, 10000.0f},
        {-1.0f, 500.0f, true, 0.0f, 1000.0f},
        {NAN, 3000.0f, true, 0.0f, 3000.0f},  // a NaN depth keeps the last depth
    };
    for (const Step& s : steps)
    {
        depth = s.depth;
        frequency = s.frequency;
        EXPECT_EQ(comb.UpdateControls(), s.applies) << s.depth << " " << s.frequency;
        EXPECT_EQ(comb.LastDepth(), s.lastDepth);
        EXPECT_EQ(comb.LastFrequency(), s.lastFrequency);
    }
}

TEST(CombFilter, LineSizesFollowTheRate)
{
    struct Case
    {
        double rate;
        std::uint32_t direct;
    };
    // The direct line grows with the rate in powers of two. The comb line stays at 1024, well
    // above the 85 + 23 = 108 samples that the lowest notch, 1 kHz, reaches back at 192 kHz.
    for (const Case c : {Case{44100, 64}, Case{48000, 64}, Case{88200, 128}, Case{96000, 128}, Case{176400, 256},
                         Case{192000, 256}, Case{8000, 16}})
    {
        CombFilter comb(kDepth, kFrequency);
        comb.SetSampleRate(c.rate);
        EXPECT_EQ(comb.DirectLength(), c.direct) << c.rate;
        EXPECT_EQ(comb.CombLength(), 1024u) << c.rate;
    }
}

TEST(CombFilter, SameRateKeepsTheDelayLines)
{
    Comb a(48000, 3000, 0.7f);
    Comb b(48000, 3000, 0.7f);
    for (int n = 0; n < 300; ++n)
    {
        const float x = std::sin(0.1f * static_cast<float>(n));
        ASSERT_EQ(a.Tick(x), b.Tick(x));
    }
    // Setting the rate already in force must not clear the lines. Here the direct path is 3
    // samples late and the comb tap 11, so a cleared filter would differ from its twin within the
    // next few samples.
    b.SetSampleRate(48000);
    for (int n = 0; n < 300; ++n)
    {
        const float x = std::cos(0.13f * static_cast<float>(n));
        ASSERT_EQ(a.Tick(x), b.Tick(x)) << n;
    }
}

}  // namespace
}  // namespace vorn
