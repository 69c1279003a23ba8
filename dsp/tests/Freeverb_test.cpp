#include "dsp/Freeverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using QmNumerics::Freeverb;

struct Stereo
{
    float l, r;
};

Stereo Step(Freeverb& f, float l, float r)
{
    Stereo out{};
    f.process(l, r, out.l, out.r);
    return out;
}

// Feeds noise so the reverberation is well filled.
void Excite(Freeverb& f, int samples, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int n = 0; n < samples; ++n)
        Step(f, noise(rng), noise(rng));
}

TEST(Freeverb, DelayLengthsAt48And44point1kHz)
{
    Freeverb at48(48000);
    for (int i = 0; i < Freeverb::kCombs; ++i)
        EXPECT_EQ(at48.combLength(i), Freeverb::kcDelayLengths[i]);
    for (int i = 0; i < Freeverb::kAllPasses; ++i)
        EXPECT_EQ(at48.allPassLength(i), Freeverb::kaDelayLengths[i]);

    Freeverb at44(44100);
    const int combs44[] = {1485, 1430, 1369, 1306, 1245, 1173, 1091, 1025};
    const int allPasses44[] = {206, 510, 405, 313};
    for (int i = 0; i < Freeverb::kCombs; ++i)
        EXPECT_EQ(at44.combLength(i), combs44[i]) << i;
    for (int i = 0; i < Freeverb::kAllPasses; ++i)
        EXPECT_EQ(at44.allPassLength(i), allPasses44[i]) << i;
}

// The delays as the sound hears them: with the all-passes bypassed by symmetry (an
// impulse into an empty reverb), the first recirculation of comb i on the left arrives
// after its length, on the right 23 samples later.
TEST(Freeverb, MeasuredCombLags)
{
    Freeverb f(48000);
    f.setBypass(true, true);
    f.setEffectMix(1.0f);
    f.setWidth(1.0f);
    f.setDamping(0.0f);
    std::vector<float> left, right;
    for (int n = 0; n < 1700; ++n)
    {
        const Stereo y = Step(f, n == 0 ? 1.0f : 0.0f, 0.0f);
        left.push_back(y.l);
        right.push_back(y.r);
    }
    // The shortest comb's echo is the first change after the all-pass trains start
    // (shortest all-pass 225): compare against a reverb whose combs never recirculate.
    Freeverb dry(48000);
    dry.setBypass(true, true);
    dry.setEffectMix(1.0f);
    dry.setWidth(1.0f);
    dry.setDamping(0.0f);
    dry.setRoomSize(0.0f);  // feedback 0.7 instead of 0.98: echoes differ only in size
    int firstLeft = -1, firstRight = -1;
    for (int n = 0; n < 1700; ++n)
    {
        const Stereo y = Step(dry, n == 0 ? 1.0f : 0.0f, 0.0f);
        if (firstLeft < 0 && y.l != left[n])
            firstLeft = n;
        if (firstRight < 0 && y.r != right[n])
            firstRight = n;
    }
    EXPECT_EQ(firstLeft, 1116);
    EXPECT_EQ(firstRight, 1116 + 23);
}

TEST(Freeverb, MixNormalisation)
{
    const struct
    {
        float mix, wet, dry;
    } cases[] = {{0.0f, 0.0f, 1.0f},
                 {0.25f, 0.33333334f, 0.81818181f},
                 {0.5f, 0.6f, 0.625f},
                 {0.75f, 0.8181818f, 0.37931034f},
                 {1.0f, 1.0f, 0.0f}};
    for (const auto& c : cases)
    {
        Freeverb f(48000);
        f.setEffectMix(c.mix);
        EXPECT_FLOAT_EQ(f.getWet1(), c.wet) << c.mix;
        EXPECT_EQ(f.getWet2(), 0.0f) << c.mix;
        EXPECT_FLOAT_EQ(f.getDry(), c.dry) << c.mix;
    }
    Freeverb f(48000);
    EXPECT_FLOAT_EQ(f.getWet1(), 0.8181818f);  // the initial mix of 0.75
    EXPECT_FLOAT_EQ(f.getDry(), 0.37931034f);
    f.setEffectMix(1.0f);
    f.setWidth(0.0f);
    EXPECT_FLOAT_EQ(f.getWet1(), 0.5f);
    EXPECT_FLOAT_EQ(f.getWet2(), 0.5f);
}

// The combs sum the value they write: the first output sample already carries the
// eight combs' share of the input (8 x 0.015), passed by the empty all-passes.
TEST(Freeverb, FirstSampleCarriesTheCombInput)
{
    Freeverb f(48000);
    f.setBypass(true, true);
    f.setEffectMix(1.0f);
    const Stereo y = Step(f, 1.0f, 0.0f);
    EXPECT_NEAR(y.l, 0.12f, 1e-6f);
    EXPECT_NEAR(y.r, 0.12f, 1e-6f);
}

TEST(Freeverb, SwitchedOutWithoutTailsIsThePlainInput)
{
    Freeverb f(48000);
    f.setTails(false);
    EXPECT_EQ(f.getLevel(), 0.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (int n = 0; n < 5000; ++n)
    {
        const float l = noise(rng), r = noise(rng);
        const Stereo y = Step(f, l, r);
        ASSERT_EQ(y.l, l);
        ASSERT_EQ(y.r, r);
    }
}

TEST(Freeverb, RampOutWithoutTailsReachesThePlainInputAfterATenthOfASecond)
{
    Freeverb f(48000);
    f.setTails(false);
    f.setBypass(true, true);
    Excite(f, 20000);
    f.setBypass(false, false);
    std::vector<float> levels;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (int n = 0; n < 4800; ++n)
    {
        Step(f, noise(rng), noise(rng));
        levels.push_back(f.getLevel());
    }
    // Linear from 1 to exactly 0 over 4800 samples.
    for (int n = 0; n < 4799; ++n)
        ASSERT_NEAR(levels[n], 1.0f - (n + 1) / 4800.0f, 1e-4f) << n;  // float steps
    EXPECT_EQ(levels.back(), 0.0f);
    for (int n = 0; n < 1000; ++n)
    {
        const float l = noise(rng), r = noise(rng);
        const Stereo y = Step(f, l, r);
        ASSERT_EQ(y.l, l);
        ASSERT_EQ(y.r, r);
    }
}

TEST(Freeverb, RampOutWithTailsLetsTheReverbRingOn)
{
    Freeverb f(48000);
    f.setTails(true);
    f.setBypass(true, true);
    Excite(f, 48000);
    f.setBypass(false, false);
    for (int n = 0; n < 4800; ++n)
        Step(f, 0.0f, 0.0f);
    EXPECT_EQ(f.getLevel(), 0.0f);
    // The dry path is back at unity; what is added on top is the dying tail.
    double early = 0, late = 0;
    for (int n = 0; n < 96000; ++n)
    {
        const Stereo y = Step(f, 0.25f, -0.25f);
        const double wl = y.l - 0.25f, wr = y.r + 0.25f;
        (n < 4800 ? early : late) += (n < 4800 || n >= 91200) ? wl * wl + wr * wr : 0.0;
    }
    EXPECT_GT(early, 1e-4);         // still ringing just after the switch
    EXPECT_LT(late, early * 1e-4);  // and dying away, fed nothing new
}

TEST(Freeverb, RepeatedSwitchDoesNotRestartTheRamp)
{
    Freeverb a(48000), b(48000);
    a.setBypass(true, false);
    b.setBypass(true, false);
    for (int n = 0; n < 3000; ++n)
    {
        if (n % 100 == 50)
            b.setBypass(true, false);
        Step(a, 0.1f, 0.1f);
        Step(b, 0.1f, 0.1f);
        ASSERT_EQ(a.getLevel(), b.getLevel()) << n;
    }
}

// Frozen: nothing new comes in, and what is there recirculates without loss. The
// energy is measured in 2 s windows over 10 s, after the all-passes have given up what
// they held at the moment of freezing; an unfrozen reverb, for contrast, dies away.
TEST(Freeverb, FrozenModeSustainsItsEnergy)
{
    for (bool frozen : {true, false})
    {
        Freeverb f(48000);
        f.setBypass(true, true);
        f.setEffectMix(1.0f);
        Excite(f, 24000);
        f.setMode(frozen);
        EXPECT_EQ(f.getMode(), frozen ? 1.0f : 0.0f);
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        // Frozen, the input must not reach the combs; unfrozen, it gets silence.
        auto input = [&] { return frozen ? noise(rng) : 0.0f; };
        for (int n = 0; n < 4800; ++n)
            Step(f, input(), input());
        std::vector<double> energy;
        double e = 0;
        for (int n = 1; n <= 480000; ++n)
        {
            const Stereo y = Step(f, input(), input());
            e += static_cast<double>(y.l) * y.l + static_cast<double>(y.r) * y.r;
            if (n % 96000 == 0)
            {
                energy.push_back(e);
                e = 0;
            }
        }
        ASSERT_EQ(energy.size(), 5u);
        if (frozen)
        {
            double mean = 0;
            for (double w : energy)
                mean += w / energy.size();
            for (double w : energy)
                EXPECT_NEAR(10 * std::log10(w / mean), 0.0, 0.1);
        }
        else
        {
            EXPECT_LT(10 * std::log10(energy.back() / energy.front()), -20.0);
        }
    }
}

// After clear the reverb is silent: no ghost of the old sound recirculates.
TEST(Freeverb, ClearLeavesNoResidue)
{
    Freeverb f(48000);
    f.setBypass(true, true);
    f.setDamping(1.0f);
    Excite(f, 48000);
    f.clear();
    for (int n = 0; n < 48000; ++n)
    {
        const Stereo y = Step(f, 0.0f, 0.0f);
        ASSERT_EQ(y.l, 0.0f) << n;
        ASSERT_EQ(y.r, 0.0f) << n;
    }
    // And it reverberates as a new one would.
    Freeverb fresh(48000);
    fresh.setBypass(true, true);
    fresh.setDamping(1.0f);
    for (int n = 0; n < 5000; ++n)
    {
        const float x = n == 0 ? 1.0f : 0.0f;
        const Stereo a = Step(f, x, x), b = Step(fresh, x, x);
        ASSERT_EQ(a.l, b.l) << n;
        ASSERT_EQ(a.r, b.r) << n;
    }
}

TEST(Freeverb, SettingsAreLimitedToTheirRange)
{
    Freeverb f(48000);
    f.setRoomSize(0.5f);
    EXPECT_NEAR(f.getRoomSize(), 0.5f, 1e-6f);
    f.setDamping(0.25f);
    EXPECT_NEAR(f.getDamping(), 0.25f, 1e-6f);
    f.setRoomSize(5.0f);
    EXPECT_NEAR(f.getRoomSize(), 1.0f, 1e-6f);
    f.setDamping(-3.0f);
    EXPECT_EQ(f.getDamping(), 0.0f);
    // The largest room still dies away.
    f.setBypass(true, true);
    Excite(f, 10000);
    double peak = 0;
    for (int n = 0; n < 20 * 48000; ++n)
    {
        const Stereo y = Step(f, 0.0f, 0.0f);
        if (n > 19 * 48000)
            peak = std::max(peak, static_cast<double>(std::abs(y.l)));
    }
    EXPECT_LT(peak, 1e-3);
}

}  // namespace
