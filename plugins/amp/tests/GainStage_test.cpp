#include "plugins/amp/GainStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/TubeStageApproximation.h"

namespace vorn {
namespace {

GainStage Stage(GainStage::EShape shape, float gain, float bias)
{
    GainStage s;
    s.SetGain(gain);
    s.SetBias(bias);
    s.SetShape(shape);
    return s;
}

TEST(GainStageAtan, StaysWithinItsErrorBoundAndIsExactlyOdd)
{
    double worst = 0.0;
    for (int i = -200000; i <= 200000; ++i)
    {
        const double u = i * 1e-4;  // -20 ... 20, through both +-1 joins
        worst = std::fmax(worst, std::fabs(GainStage::Atan(u) - std::atan(u)));
        ASSERT_EQ(GainStage::Atan(-u), -GainStage::Atan(u)) << u;
    }
    EXPECT_LT(worst, 1.4e-6);
    EXPECT_NEAR(GainStage::Atan(1.0), 0.7853995, 5e-8);  // the middle form at exactly 1
    EXPECT_NEAR(GainStage::Atan(1e12), std::numbers::pi / 2, 1e-11);
}

// The series is evaluated in Estrin's order for speed; the curve is the nested
// (Horner) form of the same coefficients to the last few bits.
TEST(GainStageAtan, SeriesMatchesItsNestedForm)
{
    const auto nested = [](double y) {
        return 1.0 +
               y * (-0.333331 +
                    y * (0.199936 +
                         y * (-0.142089 + y * (0.106563 + y * (-0.0752896 +
                                                               y * (0.0429096 + y * (-0.0161657 + y * 0.00286623)))))));
    };
    double worst = 0.0;
    for (int i = 0; i <= 100000; ++i)
    {
        const double y = i * 1e-5;  // z^2 for |z| <= 1, the range both forms use
        worst = std::fmax(worst, std::fabs(GainStage::AtanSeries(y) - nested(y)));
    }
    EXPECT_LT(worst, 1e-15);
}

TEST(GainStageHardKnee, IsOddRisingAndBounded)
{
    EXPECT_DOUBLE_EQ(GainStage::HardKnee(1.0), std::pow(2.0, -0.25));
    EXPECT_EQ(GainStage::HardKnee(1e40), 1.0);
    EXPECT_EQ(GainStage::HardKnee(-1e40), -1.0);
    EXPECT_TRUE(std::isnan(GainStage::HardKnee(std::numeric_limits<double>::quiet_NaN())));
    double previous = -1.0;
    for (int i = -100000; i <= 100000; ++i)
    {
        const double u = i * 1e-3;
        const double s = GainStage::HardKnee(u);
        ASSERT_EQ(GainStage::HardKnee(-u), -s);
        ASSERT_GT(s, previous) << u;
        ASSERT_LT(std::fabs(s), 1.0);
        previous = s;
    }
    // Nearly straight below the knee, bent hard above it.
    EXPECT_NEAR(GainStage::HardKnee(0.3), 0.3, 0.0013);
    EXPECT_GT(GainStage::HardKnee(3.0), 0.996);
}

// The published curve values of shapes 0 and 1 (shape 1 within the tube table's
// fit tolerance).
struct CurveCase
{
    GainStage::EShape shape;
    float gain, bias;
    double g, x, value, tolerance;
};

class GainStageValues : public testing::TestWithParam<CurveCase>
{};

TEST_P(GainStageValues, MatchTheCurveTable)
{
    const CurveCase& c = GetParam();
    const GainStage s = Stage(c.shape, c.gain, c.bias);
    EXPECT_NEAR(s.LinearGain(), c.g, c.g * 1e-7);
    EXPECT_NEAR(s.GainFn(c.x), c.value, c.tolerance) << "x = " << c.x;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GainStageValues,
    testing::Values(CurveCase{GainStage::kArctangent, 0.0f, 0.0f, 0.10000000149011612, 1.0, 1.0, 1e-12},
                    CurveCase{GainStage::kArctangent, 0.0f, 0.0f, 0.10000000149011612, -1.0, -1.0, 1e-12},
                    CurveCase{GainStage::kArctangent, 0.0f, 0.0f, 0.10000000149011612, 0.5, 0.5012448, 1e-7},
                    CurveCase{GainStage::kArctangent, 0.5f, 0.0f, 5.6234131, 0.5, 0.8811906, 1e-7},
                    CurveCase{GainStage::kArctangent, 1.0f, 0.0f, 316.22775, 0.5, 0.9979828, 1e-7},
                    CurveCase{GainStage::kArctangent, 0.5f, 1.0f, 5.6234131, 1.0, 1.0, 1e-12},
                    CurveCase{GainStage::kArctangent, 0.5f, 1.0f, 5.6234131, -1.0, -0.2965439, 1e-7},
                    CurveCase{GainStage::kArctangent, 0.5f, -1.0f, 5.6234131, 1.0, 0.2965439, 1e-7},
                    CurveCase{GainStage::kArctangent, 0.5f, -1.0f, 5.6234131, -1.0, -1.0, 1e-12},
                    CurveCase{GainStage::kTube, 0.5f, 0.0f, 1.0, -1.0, -1.0, 1e-12},
                    CurveCase{GainStage::kTube, 0.5f, 0.0f, 1.0, 1.0, 0.5282652, 2e-6},
                    CurveCase{GainStage::kArctangent, -3.0f, 0.0f, 1e-7, 0.0, 0.0, 0.0},
                    CurveCase{GainStage::kTube, -5.0f, 0.0f, 1e-7, 0.0, 0.0, 0.0}));

TEST(GainStage, ParametersOfTheReferenceSettings)
{
    const GainStage atan0 = Stage(GainStage::kArctangent, 0.0f, 0.0f);
    EXPECT_NEAR(atan0.Scale(), 10.0332446, 1e-6);
    const GainStage biased = Stage(GainStage::kArctangent, 0.5f, 1.0f);
    EXPECT_NEAR(biased.Offset(), 0.7853995, 5e-8);
    EXPECT_NEAR(biased.Scale(), 0.4665949, 1e-7);
    const GainStage tube = Stage(GainStage::kTube, 0.5f, 0.0f);
    EXPECT_NEAR(tube.Offset(), 0.5658307028, 2e-6);
    EXPECT_NEAR(tube.Scale(), 1.9322575, 1e-5);
}

TEST(GainStage, ShapeChangeRecomputesFromTheStoredGain)
{
    GainStage s;
    s.SetShape(GainStage::kArctangent);
    s.SetGain(1.0f);
    EXPECT_NEAR(s.LinearGain(), 316.22775, 1e-4);
    s.SetShape(GainStage::kTube);
    EXPECT_NEAR(s.LinearGain(), 10.0, 1e-6);  // the tube law from the same control value
    s.SetShape(GainStage::kHardKnee);
    EXPECT_NEAR(s.LinearGain(), 316.22775, 1e-4);
    // SetTubeGain computes without storing.
    s.SetTubeGain(0.5f);
    EXPECT_NEAR(s.LinearGain(), 1.0, 1e-7);
    EXPECT_EQ(s.Gain(), 1.0);
}

// The invariant the gain section relies on, for every shape over the controls'
// whole range: 0 at 0 exactly, never falling, and the larger side of [-1, 1]
// normalised to magnitude 1.
TEST(GainStage, EveryShapeIsZeroAtZeroRisingAndNormalised)
{
    const GainStage::EShape shapes[] = {GainStage::kArctangent, GainStage::kTube, GainStage::kHardKnee};
    for (GainStage::EShape shape : shapes)
    {
        for (int gi = 0; gi <= 10; ++gi)
        {
            for (int bi = -8; bi <= 8; ++bi)
            {
                const float gain = gi * 0.1f;
                const float bias = bi * 0.25f;
                const GainStage s = Stage(shape, gain, bias);
                SCOPED_TRACE(testing::Message() << "shape " << shape << " gain " << gain << " bias " << bias);
                ASSERT_EQ(s.GainFn(0.0), 0.0);
                const double top = std::fmax(std::fabs(s.GainFn(1.0)), std::fabs(s.GainFn(-1.0)));
                const bool cutOff = shape == GainStage::kTube && s.Scale() * s.LinearGain() >= 999.999;
                if (cutOff)
                {
                    ASSERT_LE(top, 1.0);  // biased into cut-off: passes (next to) nothing
                }
                else
                {
                    ASSERT_NEAR(top, 1.0, 1e-12);
                }
                double previous = s.GainFn(-3.0);
                for (int i = -2999; i <= 3000; ++i)
                {
                    const double y = s.GainFn(i * 1e-3);
                    // The tube table's flat part carries rounding noise of a few 1e-16.
                    ASSERT_GE(y, previous - 1e-12 * s.Scale()) << "x = " << i * 1e-3;
                    previous = y;
                }
            }
        }
    }
}

TEST(GainStage, TubeBiasedIntoCutOffStaysFinite)
{
    // The whole window lies on the table's flat part: its swing is 0.
    const GainStage s = Stage(GainStage::kTube, 0.0f, 2.0f);
    EXPECT_EQ(s.GainFn(0.0), 0.0);
    EXPECT_NEAR(s.Scale(), 1e4, 1e-3);
    for (double x = -40.0; x <= 40.0; x += 0.01)
    {
        const double y = s.GainFn(x);
        ASSERT_TRUE(std::isfinite(y)) << x;
        ASSERT_LE(std::fabs(y), 1e4 * 1.1) << x;
        if (std::fabs(x) <= 1.0)
        {
            ASSERT_LT(std::fabs(y), 1e-9) << x;
        }
    }
}

TEST(GainStage, SupersampledPathSettlesAtItsFiltersDcGain)
{
    GainStage s = Stage(GainStage::kArctangent, 0.0f, 0.0f);
    s.SetSampleRate(48000.0);
    float y = 0.0f;
    for (int i = 0; i < 20000; ++i)
        y = s.TickSupersampled(0.01f);
    // Up-sampling low-pass: b0 / a0 of its prototype at DC; down-sampling: -1 dB.
    const double up = LowPassFilter::LOWPASS_PROTOTYPE.b0 / LowPassFilter::LOWPASS_PROTOTYPE.a0;
    EXPECT_NEAR(y, 0.8912509 * s.GainFn(0.01 * up), 1e-6);
    s.ResetFilters();
    EXPECT_NEAR(s.TickSupersampled(0.0f), 0.0f, 1e-12f);
}

}  // namespace
}  // namespace vorn
