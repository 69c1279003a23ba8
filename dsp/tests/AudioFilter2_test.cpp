/*
 * Holds the second-order filters to their analogue prototypes, to the response they report
 * themselves and to fixed reference levels. Designs() supplies named cases whose make function
 * returns a finished filter for a given rate; the broad tests loop over that table, while the
 * others build one filter type directly and probe its edge cases. Expected gains come from
 * evaluating a prototype at a prewarped frequency, measured ones from driving Tick with a sine.
 * Setup keeps one order: sample rate first, then the calls that compute the coefficients. The
 * 2e-18 in the exact comparisons is the offset Tick adds to its output.
 */
#include "dsp/AudioFilter2.h"
#include "dsp/DbToGain.h"
#include "dsp/HighPassFilter.h"
#include "dsp/LowPassFilter.h"
#include "dsp/PeakingFilter2.h"
#include "dsp/ShelvingFilter.h"
#include "dsp/ShelvingLowCutFilter2.h"
#include "dsp/tests/SineGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>

namespace {

using vorn::AudioFilter2;
using vorn::FilterCoefficients2;
using vorn::test::ToDb;

constexpr double kPi = std::numbers::pi;

// |H(j w)| of an analogue prototype.
double AnalogueGain(const FilterCoefficients2& p, double w)
{
    // At w = 1, s * s is -1, so the numerator becomes (b0 - b2) + j b1 and the denominator (a0 -
    // a2) + j a1.
    const std::complex<double> s(0.0, w);
    return std::abs((p.b0 + p.b1 * s + p.b2 * s * s) / (p.a0 + p.a1 * s + p.a2 * s * s));
}

// Where the prewarped bilinear transform puts digital frequency f: the prototype's
// normalised frequency tan(pi f T) / tan(pi fc T).
double WarpedFrequency(double f, double fc, double rate)
{
    // The ratio is 1 at f = fc, which is why s = j stands for the cutoff. With fc = 1000 and rate
    // = 48000, f = 2000 gives 0.13165 / 0.06554 = 2.009, slightly more than the plain ratio of 2.
    // f must stay below rate / 2, where the tangent has its pole.
    return std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
}

struct Design
{
    std::string name;
    // Must equal the frequency that make passes to the filter: the tests compare it with
    // CutoffFrequency() exactly and use it as fc in the warping.
    float cutoffHz;
    // Builds the filter for a rate (sample period set, designed).
    std::function<AudioFilter2(float rate)> make;
};

// Wraps the setup of one concrete filter type F so that different types fit in the same table. F
// cannot be deduced from the argument, so callers name it.
template <typename F, typename Setup>
std::function<AudioFilter2(float)> Maker(Setup setup)
{
    // The setup is captured by value because the returned function outlives the temporary lambda
    // handed to Maker.
    return [setup](float rate) {
        F f;
        // The rate goes in before the setup runs, so the design is computed for that rate.
        f.SetSampleRate(rate);
        setup(f);
        // Slices the derived filter down to its AudioFilter2 part. Setters such as SetLowCutDb are
        // gone afterwards, so all designing has to be finished by here.
        return static_cast<AudioFilter2>(f);
    };
}

std::vector<Design> Designs()
{
    using namespace vorn;
    // The generic lambdas receive the concrete filter type, which makes the derived setters
    // reachable. The table mixes boosts with cuts and low corners with high ones; a new row joins
    // all three tests that loop over it.
    return {
        {"low-pass 1 kHz", 1000, Maker<LowPassFilter>([](auto& f) { f.SetCutoffFrequency(1000); })},
        {"low-pass 8 kHz", 8000, Maker<LowPassFilter>([](auto& f) { f.SetCutoffFrequency(8000); })},
        {"high-pass 100 Hz", 100, Maker<HighPassFilter>([](auto& f) { f.SetCutoffFrequency(100); })},
        {"high-pass 70 Hz", 70, Maker<HighPassFilter>([](auto& f) { f.SetCutoffFrequency(70); })},
        {"low cut +25 dB at 4 kHz", 4000, Maker<ShelvingLowCutFilter2>([](auto& f) {
             // A new shelf is flat, so this call only records 4000 Hz; the level set next produces
             // the design at that frequency.
             f.SetCutoffFrequency(4000);
             f.SetLowCutDb(25);
         })},
        {"low cut -12 dB at 300 Hz", 300, Maker<ShelvingLowCutFilter2>([](auto& f) {
             f.SetCutoffFrequency(300);
             f.SetLowCutDb(-12);
         })},
        {"two-level shelf 0/+15 dB", 1000, Maker<ShelvingLowCutFilter2>([](auto& f) { f.Design(0, 15, 1000); })},
        {"two-level shelf 0/-15 dB", 1000, Maker<ShelvingLowCutFilter2>([](auto& f) { f.Design(0, -15, 1000); })},
        {"two-level shelf +20/0 dB", 500, Maker<ShelvingLowCutFilter2>([](auto& f) { f.Design(20, 0, 500); })},
        {"high shelf +6 dB", 1000, Maker<ShelvingFilter>([](auto& f) { f.SetHighShelf(6, 1000); })},
        {"high shelf -12 dB", 5000, Maker<ShelvingFilter>([](auto& f) { f.SetHighShelf(-12, 5000); })},
        {"low shelf +6 dB", 1000, Maker<ShelvingFilter>([](auto& f) { f.SetLowShelf(6, 1000); })},
        {"low shelf -9 dB", 200, Maker<ShelvingFilter>([](auto& f) { f.SetLowShelf(-9, 200); })},
        {"peak +6 dB", 1000, Maker<PeakingFilter2>([](auto& f) { f.Set(1000, 6, 1); })},
        {"peak -10 dB", 3000, Maker<PeakingFilter2>([](auto& f) { f.Set(3000, -10, 2); })},
    };
}

// The design lands where it should: the digital response at every frequency is the
// prototype's at the prewarped frequency, and exactly the prototype's at s = j on the cutoff.
TEST(AudioFilter2, ResponseIsThePrototypeThroughThePrewarpedTransform)
{
    for (const Design& d : Designs())
        for (float rate : {44100.0f, 48000.0f, 96000.0f})
        {
            SCOPED_TRACE(d.name + " at " + std::to_string(rate));
            const AudioFilter2 filter = d.make(rate);
            const FilterCoefficients2& p = filter.Prototype();
            EXPECT_EQ(filter.CutoffFrequency(), d.cutoffHz);
            // The digital coefficients are scaled so that a0 is exactly 1.
            EXPECT_EQ(filter.Coefficients().a0, 1.0);
            const double atCutoff = AnalogueGain(p, 1.0);
            // The tolerance is scaled by the expected gain, so a deep cut is held to the same
            // relative accuracy as a boost.
            EXPECT_NEAR(filter.GetFrequencyResponse(d.cutoffHz), atCutoff, 1e-9 * atCutoff);
            for (double f : {20.0, 100.0, 440.0, 1000.0, 3000.0, 10000.0, 20000.0})
            {
                // For the 70 Hz high-pass, f = 20 lands at w of about 0.286. The highest test
                // frequency, 20000 Hz, is still under the 22050 Hz Nyquist limit of the lowest
                // rate.
                const double expected = AnalogueGain(p, WarpedFrequency(f, d.cutoffHz, rate));
                EXPECT_NEAR(filter.GetFrequencyResponse(static_cast<float>(f)), expected, 1e-9 * expected) << f;
            }
        }
}

// The running filter does what GetFrequencyResponse reports, on both channels.
TEST(AudioFilter2, MeasuredSineGainMatchesTheReportedResponse)
{
    for (const Design& d : Designs())
        for (float rate : {44100.0f, 48000.0f, 96000.0f})
            for (double ratio : {0.25, 0.7, 1.0, 1.5, 4.0})
            {
                const double f = d.cutoffHz * ratio;
                // Keeps the sine clear of Nyquist. The 8 kHz low-pass at ratio 4 needs 32000 Hz:
                // beyond the limit of 19845 Hz at 44100, but within 43200 Hz at 96000, so it is
                // measured only there.
                if (f > 0.45 * rate)
                    continue;
                SCOPED_TRACE(d.name + " at " + std::to_string(rate) + ", " + std::to_string(f) + " Hz");
                // One object serves both channels in turn, so channel 1 is measured after channel
                // 0 has filled its own history.
                AudioFilter2 filter = d.make(rate);
                const double reported = ToDb(filter.GetFrequencyResponse(static_cast<float>(f)));
                for (int channel : {0, 1})
                {
                    const double measured = ToDb(vorn::test::MeasureSineGain(
                        [&](double x) { return filter.Tick(channel, x); }, f, rate, 0.5, 0.25));
                    // 0.01 dB is about 0.12 % in amplitude.
                    EXPECT_NEAR(measured, reported, 0.01) << "channel " << channel;
                }
            }
}

TEST(AudioFilter2, LowAndHighPassReferenceLevels)
{
    vorn::LowPassFilter lp;
    lp.SetSampleRate(48000);
    lp.SetCutoffFrequency(1000);
    // 0.97724 is -0.2 dB: the low-pass does not have unity gain at DC, and the high-pass below
    // shows the same -0.2 dB at its top end.
    EXPECT_NEAR(lp.GetFrequencyResponse(0), 0.97724, 5e-6);
    EXPECT_NEAR(ToDb(lp.GetFrequencyResponse(1000)), -2.962, 0.0005);
    EXPECT_NEAR(ToDb(lp.GetFrequencyResponse(2000)), -13.54, 0.005);
    // The bilinear transform maps infinite analogue frequency onto Nyquist, here 24000 Hz, so the
    // low-pass response vanishes there apart from rounding.
    EXPECT_LT(lp.GetFrequencyResponse(24000), 1e-6);

    vorn::HighPassFilter hp;
    hp.SetSampleRate(48000);
    hp.SetCutoffFrequency(100);
    // DC maps to s = 0, the mirror case, where the high-pass has its zero.
    EXPECT_LT(hp.GetFrequencyResponse(0), 1e-12);
    EXPECT_NEAR(ToDb(hp.GetFrequencyResponse(23999)), -0.2, 0.001);
}

TEST(AudioFilter2, NewFiltersCarryNoDesignUntilACutoffIsSet)
{
    vorn::LowPassFilter lp;
    EXPECT_EQ(lp.Coefficients().b0, 0.0);
    EXPECT_EQ(lp.Prototype().a0, vorn::LowPassFilter::LOWPASS_PROTOTYPE.a0);
    // With b0 still 0 the input is lost and only the offset comes out. A filter therefore has to
    // be given a cutoff before it passes any signal, even though its prototype is already in
    // place.
    EXPECT_EQ(lp.Tick(1.0), 2e-18);
}

TEST(ShelvingLowCutFilter2, PlusTwentyFiveDbReferenceLevels)
{
    vorn::ShelvingLowCutFilter2 shelf;
    shelf.SetSampleRate(48000);
    shelf.SetCutoffFrequency(4000);
    shelf.SetLowCutDb(25);
    // The levels do not settle at 0 dB above the shelf: they are already negative at 12 kHz and
    // lower still at 16 kHz. The tolerance of 0.005 dB is half of the last digit listed.
    const struct
    {
        float hz;
        double db;
    } points[] = {{20, 25.00}, {1000, 24.96}, {4000, 21.62}, {12000, -1.48}, {16000, -2.66}};
    for (const auto& p : points)
        EXPECT_NEAR(ToDb(shelf.GetFrequencyResponse(p.hz)), p.db, 0.005) << p.hz;
    // At the shelf frequency: sqrt((g - 1)^2 + g / 2) / sqrt(2), g = 10^(25/20).
    const double g = vorn::DbToGain(25.0f);
    // With g = 17.783 this is sqrt(281.66 + 8.89) / sqrt(2) = 12.053, or 21.62 dB, which agrees
    // with the 4000 Hz entry in the table.
    EXPECT_NEAR(shelf.GetFrequencyResponse(4000), std::sqrt((g - 1) * (g - 1) + g / 2) / std::sqrt(2.0), 1e-6);
}

TEST(ShelvingLowCutFilter2, FlatShelfRemembersTheFrequency)
{
    vorn::ShelvingLowCutFilter2 shelf;
    shelf.SetSampleRate(48000);
    EXPECT_TRUE(shelf.IsFlat());
    EXPECT_EQ(shelf.ShelfFrequency(), 4000.0f);
    shelf.SetCutoffFrequency(2000);  // recorded only
    // In double precision 0.5 + 2e-18 rounds to 0.5, so this amounts to an exact pass-through
    // check.
    EXPECT_EQ(shelf.Tick(0.5), 0.5 + 2e-18);
    for (float f : {50.0f, 2000.0f, 15000.0f})
        EXPECT_EQ(shelf.GetFrequencyResponse(f), 1.0);

    // A level other than 0 dB triggers the design, which has to pick up the 2000 Hz recorded while
    // the shelf was flat.
    shelf.SetLowCutDb(10);
    EXPECT_FALSE(shelf.IsFlat());
    EXPECT_EQ(shelf.CutoffFrequency(), 2000.0f);
    const double atCutoff = AnalogueGain(shelf.Prototype(), 1.0);
    EXPECT_NEAR(shelf.GetFrequencyResponse(2000), atCutoff, 1e-9 * atCutoff);

    // NaN counts as flat and replaces the +10 dB design, so it never reaches the coefficients.
    shelf.SetLowCutDb(NAN);
    EXPECT_TRUE(shelf.IsFlat());
    EXPECT_EQ(shelf.GetFrequencyResponse(100), 1.0);
}

TEST(ShelvingLowCutFilter2, TwoLevelShelfDesign)
{
    vorn::ShelvingLowCutFilter2 shelf;
    shelf.SetSampleRate(48000);
    // First-order designs put a cancelled pole-zero pair on z = -1, so the top of the
    // band is read just below Nyquist, where the shelf has long settled.
    shelf.Design(0, 15, 1000);
    // The gain far above the shelf is 10^(15/20) = 5.6234 and the gain at DC is 1, so the first
    // level belongs to the low end and the second to the high end.
    EXPECT_NEAR(shelf.Prototype().a1, 0.4065759, 5e-8);  // the bisection's x
    EXPECT_NEAR(shelf.GetFrequencyResponse(0), 1.0, 1e-12);
    EXPECT_NEAR(shelf.GetFrequencyResponse(22000), 5.6234, 2e-3);

    shelf.Design(0, -15, 1000);
    // The cut yields the same x as the boost, but in a0 instead of a1, and its top level 0.17783
    // is the reciprocal of 5.6234.
    EXPECT_NEAR(shelf.Prototype().a0, 0.4065759, 5e-8);
    EXPECT_NEAR(shelf.GetFrequencyResponse(0), 1.0, 1e-12);
    EXPECT_NEAR(shelf.GetFrequencyResponse(22000), 0.17783, 1e-4);

    // Equal levels leave no step to place: a1 is exactly 0 and the response is 1 throughout.
    shelf.Design(0, 0, 700);
    EXPECT_EQ(shelf.Prototype().a1, 0.0);
    for (float f : {0.0f, 700.0f, 20000.0f})
        EXPECT_NEAR(shelf.GetFrequencyResponse(f), 1.0, 1e-12);
}

TEST(ShelvingLowCutFilter2, SilentLevelsGiveFiniteCoefficients)
{
    vorn::ShelvingLowCutFilter2 shelf;
    shelf.SetSampleRate(48000);
    shelf.Design(-250, 0, 1000);
    const FilterCoefficients2& c = shelf.Coefficients();
    for (double v : {c.a1, c.a2, c.b0, c.b1, c.b2})
        EXPECT_TRUE(std::isfinite(v));
    // 1 Hz maps to w of about 0.001 for a 1000 Hz shelf, and the first-order slope has already
    // lifted the gain there. The limit is therefore 1e-3 rather than anything close to -250 dB.
    EXPECT_LT(shelf.GetFrequencyResponse(1), 1e-3);
    EXPECT_NEAR(shelf.GetFrequencyResponse(20000), 1.0, 1e-2);
}

TEST(ShelvingFilter, ShelfLevels)
{
    // The constant is ln(10) / 40, so the exponential gives 10^(6/40) = 1.4125 and its square
    // 1.9953. The product and the exponential stay in float on purpose: a value computed wholly in
    // double could miss the 1e-9 tolerance used below.
    const double a2 = std::pow(std::exp(6.0f * 0.057564627f), 2.0);  // 10^(6/20) as the filter forms it
    vorn::ShelvingFilter high;
    high.SetSampleRate(48000);
    high.SetHighShelf(6, 1000);
    EXPECT_NEAR(high.GetFrequencyResponse(0), 1.0, 1e-12);
    // Nyquist stands for infinite analogue frequency, where the high shelf reaches its full level.
    // The low shelf reaches it at DC.
    EXPECT_NEAR(high.GetFrequencyResponse(24000), a2, 1e-9);
    EXPECT_EQ(high.ShelfFrequency(), 1000.0f);

    vorn::ShelvingFilter low;
    low.SetSampleRate(48000);
    low.SetLowShelf(6, 1000);
    EXPECT_NEAR(low.GetFrequencyResponse(0), a2, 1e-9);
    EXPECT_NEAR(low.GetFrequencyResponse(24000), 1.0, 1e-9);
}

TEST(ShelvingFilter, ZeroDbOrNaNLeavesUnityAndTheFrequencyUnrecorded)
{
    const std::function<void(vorn::ShelvingFilter&, float, float)> setters[] = {
        [](vorn::ShelvingFilter& f, float db, float hz) { f.SetHighShelf(db, hz); },
        [](vorn::ShelvingFilter& f, float db, float hz) { f.SetLowShelf(db, hz); }};
    for (const auto& set : setters)
        for (float db : {0.0f, -0.0f, NAN})
        {
            // A real +6 dB shelf at 1000 Hz comes first, so the neutral call has something to
            // undo. It must restore unity yet leave 1000 as the shelf frequency, unlike
            // ShelvingLowCutFilter2, which records a frequency even while flat.
            vorn::ShelvingFilter f;
            f.SetSampleRate(48000);
            set(f, 6, 1000);
            set(f, db, 3000);
            EXPECT_EQ(f.ShelfFrequency(), 1000.0f);
            EXPECT_EQ(f.GetFrequencyResponse(200), 1.0);
            EXPECT_EQ(f.Tick(0.25), 0.25 + 2e-18);
        }
}

// A silenced low shelf must stay silent: its output is the denormal offset and
// nothing grows from it.
TEST(ShelvingFilter, SilencedLowShelfOutputsOnlyTheOffset)
{
    vorn::ShelvingFilter f;
    f.SetSampleRate(48000);
    // -500 dB is a gain of 1e-25, which would still alter a sum with 2e-18 in double precision.
    // The exact comparison thus requires the input to be cut off completely, not merely made very
    // small.
    f.SetLowShelf(-500, 1000);
    for (int n = 0; n < 1000000; ++n)
        ASSERT_EQ(f.Tick(std::sin(0.01 * n)), 2e-18) << n;
}

TEST(ShelvingFilter, DeepHighShelfCutStaysFinite)
{
    vorn::ShelvingFilter f;
    f.SetSampleRate(48000);
    // The factor exp(-3000 * 0.057564627) is about 1e-75, too small for a float, where it becomes
    // 0. The coefficients have to stay finite even so.
    f.SetHighShelf(-3000, 1000);
    const FilterCoefficients2& c = f.Coefficients();
    for (double v : {c.a1, c.a2, c.b0, c.b1, c.b2})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(f.GetFrequencyResponse(0), 1.0, 1e-4);
    EXPECT_LT(f.GetFrequencyResponse(1000), 1e-9);
}

TEST(PeakingFilter2, CentreGainAndDegenerateWidth)
{
    vorn::PeakingFilter2 peak;
    peak.SetSampleRate(48000);
    peak.Set(1000, 6, 1);
    // At the centre frequency the peak has exactly the requested gain, whatever warping does
    // elsewhere.
    EXPECT_NEAR(peak.GetFrequencyResponse(1000), vorn::DbToGain(6.0f), 1e-9);
    EXPECT_NEAR(peak.GetFrequencyResponse(0), 1.0, 1e-12);
    // Replaces the +6 dB peak, so the exact 1.0 also shows that nothing of the earlier design
    // remains.
    peak.Set(1000, 0, 0);  // q = 0
    EXPECT_EQ(peak.GetFrequencyResponse(1000), 1.0);
}

TEST(AudioFilter2, DisablePassesTheInputPlusTheOffset)
{
    vorn::LowPassFilter lp;
    lp.SetSampleRate(48000);
    lp.SetCutoffFrequency(500);
    for (int n = 0; n < 10; ++n)
        lp.Tick(1.0);
    // The ten ticks before this leave non-zero history, which would show up in the outputs below
    // if it were still used.
    lp.Disable();
    // Only x = 0.0 makes the offset visible; added to the other values it rounds away.
    for (double x : {0.0, 1.0, -0.5, 3.25})
        EXPECT_EQ(lp.Tick(x), x + 2e-18);
    for (float f : {0.0f, 100.0f, 10000.0f, 23999.0f})
        EXPECT_EQ(lp.GetFrequencyResponse(f), 1.0);
    EXPECT_EQ(lp.CutoffFrequency(), 500.0f);
}

TEST(AudioFilter2, ResetClearsHistoryButKeepsTheDesign)
{
    vorn::HighPassFilter a;
    a.SetSampleRate(44100);
    a.SetCutoffFrequency(200);
    for (int n = 0; n < 100; ++n)
        a.Tick(0, std::sin(0.1 * n));
    // Taken by value: a reference into the filter would compare the coefficients with themselves
    // after Reset.
    const FilterCoefficients2 before = a.Coefficients();
    a.Reset();
    EXPECT_EQ(a.Coefficients().b1, before.b1);
    EXPECT_EQ(a.Coefficients().a2, before.a2);
    vorn::HighPassFilter fresh;
    fresh.SetSampleRate(44100);
    fresh.SetCutoffFrequency(200);
    // Both filters run the same arithmetic from the same cleared state, so the outputs must match
    // bit for bit. Any leftover history makes them differ.
    for (int n = 0; n < 100; ++n)
        ASSERT_EQ(a.Tick(std::cos(0.2 * n)), fresh.Tick(std::cos(0.2 * n)));
}

// Both channels of one filter behave exactly as two filters of the same design.
TEST(AudioFilter2, TwoChannelsEqualTwoSeparateFiltersBitExactly)
{
    for (const Design& d : Designs())
    {
        SCOPED_TRACE(d.name);
        AudioFilter2 both = d.make(48000);
        AudioFilter2 left = d.make(48000);
        AudioFilter2 right = d.make(48000);
        for (int n = 0; n < 20000; ++n)
        {
            const double l = std::sin(0.013 * n) + 0.3 * std::sin(0.71 * n);
            // An impulse every 100 samples over a cosine, deliberately unlike the left signal, so
            // that crosstalk would change the output.
            const double r = (n % 100 == 0 ? 1.0 : 0.0) - 0.2 * std::cos(0.05 * n);
            // The channels are ticked alternately, sample by sample. If they shared history, the
            // right input would disturb the next left output.
            ASSERT_EQ(both.Tick(0, l), left.Tick(l)) << n;
            ASSERT_EQ(both.Tick(1, r), right.Tick(r)) << n;
        }
    }
}

TEST(AudioFilter2, CutoffsOutsideTheBandStillGiveStableFilters)
{
    // Covers both ends of the band and beyond: tan(pi f / rate) is 0 at 0 Hz, negative at -10 Hz
    // and has its pole at 24000 Hz, which is Nyquist here.
    for (float hz : {0.0f, -10.0f, 24000.0f, 30000.0f, NAN})
    {
        vorn::LowPassFilter lp;
        lp.SetSampleRate(48000);
        lp.SetCutoffFrequency(hz);
        const FilterCoefficients2& c = lp.Coefficients();
        ASSERT_TRUE(std::isfinite(c.a1) && std::isfinite(c.a2) && std::isfinite(c.b0)) << hz;
        // Poles of z^2 + a1 z + a2 inside the unit circle: |a2| < 1 and |a1| < 1 + a2.
        EXPECT_LT(std::abs(c.a2), 1.0) << hz;
        // For example, a2 = 0.5 allows a1 between -1.5 and 1.5.
        EXPECT_LT(std::abs(c.a1), 1.0 + c.a2) << hz;
    }
}

// A cut control at the disable frequency switches the filter off; anywhere
// else it sets the cutoff.
TEST(AudioFilter2, ApplyControlDisablesAtTheDisableFrequency)
{
    vorn::LowPassFilter filter(2000, 13000, 13000);
    filter.SetSampleRate(48000);
    // The order matters: 13000 must switch off a working filter while its cutoff still reads 5000,
    // and 8000 must then bring it back.
    const struct
    {
        float value;
        bool disabled;
        float cutoff;
    } steps[] = {{5000, false, 5000}, {13000, true, 5000}, {8000, false, 8000}};
    for (const auto& s : steps)
    {
        filter.ApplyControl(s.value);
        // An exact 1.0 identifies the disabled state, because a designed low-pass sits near 0.977
        // at low frequencies.
        EXPECT_EQ(filter.GetFrequencyResponse(100) == 1.0, s.disabled) << s.value;
        EXPECT_EQ(filter.CutoffFrequency(), s.cutoff) << s.value;
    }
}

}  // namespace
