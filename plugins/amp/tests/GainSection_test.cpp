/*
 * Checks the gain section against its own shaping curve: an enabled section with neutral filters
 * must output a 2e-6 offset minus the curve's value at the trimmed input. Each test writes plain
 * floats that the section reads through connected pointers, so a new value counts only after
 * UpdateControls. Tests that compare driven samples exactly then call Settle, because the trim
 * fades in from silence after construction. The remaining cases cover port rounding, NaN and null
 * ports, the filters, the recorded input range and the display curve.
 */
#include "plugins/amp/GainSection.h"
#include "plugins/amp/PowerStage2.ports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn {
namespace {

constexpr double kRate = 4 * 48000.0;
constexpr int kRampSamples = 24000;  // the trim ramp from -96 to +20 dB at 192 kHz: about 23600 samples

// The power stage's first section's controls, whose ranges the section takes.
constexpr std::uint32_t kFirstControl = PortIndex(power_stage_2_ports::kTable, "trim_1");

// A section with its own control values, as the power stage connects them.
struct Section
{
    // These defaults are neutral: trim 0 dB is a gain of 1, and the cut filters are off at 30 and
    // 19000. The section holds the addresses of these members, so a copied Section would still
    // read the original's values.
    float trim = 0.0f, loCut = 30.0f, hiCut = 19000.0f, shape = 0.0f, gain = 0.0f, bias = 0.0f;
    GainSection section{
        GainSection::ControlPorts(&power_stage_2_ports::kPorts[kFirstControl], GainSection::kControlCount)};

    Section()
    {
        section.ConnectTrim(&trim);
        section.ConnectLoCut(&loCut);
        section.ConnectHiCut(&hiCut);
        section.ConnectShape(&shape);
        section.ConnectGain(&gain);
        section.ConnectBias(&bias);
        section.SetSampleRate(kRate);
        section.UpdateControls();
    }

    // Call it after UpdateControls, so that the silence runs the ramp out to the new trim. Reset
    // comes last and clears the recorded input range while the trim stays where it arrived.
    void Settle()
    {
        for (int i = 0; i < kRampSamples; ++i)
            section.Tick(0.0f);
        section.Reset();
    }
};

TEST(GainSection, NeutralFiltersGiveTheInvertedCurvePlusTheOffset)
{
    for (float shape : {0.0f, 1.0f, 2.0f})
    {
        Section s;
        s.shape = shape;
        s.gain = 0.7f;
        s.bias = 0.3f;
        s.section.UpdateControls();
        s.Settle();
        for (int i = -300; i <= 300; ++i)
        {
            const float x = i * 0.01f;
            // The curve value is narrowed to float before the subtraction; exact equality depends
            // on rounding in that same order. The inputs run from -3 to 3, well past the
            // normalised range of -1 to 1.
            ASSERT_EQ(s.section.Tick(x), 2e-6f - static_cast<float>(s.section.GainFn(x))) << shape << " " << x;
        }
    }
}

TEST(GainSection, ZeroInputGivesExactlyTheOffsetForEveryShapeAndSetting)
{
    for (float shape : {0.0f, 1.0f, 2.0f})
        for (float gain : {0.0f, 0.5f, 1.0f})
            for (float bias : {-2.0f, -0.5f, 0.0f, 0.5f, 2.0f})
            {
                Section s;
                s.shape = shape;
                s.gain = gain;
                s.bias = bias;
                s.section.UpdateControls();
                // There is no Settle here on purpose: the ramp itself is under test, plus 1000
                // samples after it. Zero times any trim gain is zero, and the curve is exactly 0
                // there even when biased.
                for (int i = 0; i < kRampSamples + 1000; ++i)
                    ASSERT_EQ(s.section.Tick(0.0f), 2e-6f) << shape << " " << gain << " " << bias;
            }
}

TEST(GainSection, TrimRampsFromSilenceAfterConstructionOnly)
{
    Section s;
    s.trim = 6.0f;
    s.section.UpdateControls();
    EXPECT_EQ(s.section.Tick(0.5f), 2e-6f - static_cast<float>(s.section.GainFn(0.0)));  // gain 0 at first
    s.Settle();
    EXPECT_NEAR(s.section.Trim().Gain(), std::pow(10.0, 6.0 / 20.0), 1e-5);
    // Reset keeps the trim where it is.
    s.section.Reset();
    EXPECT_NEAR(s.section.Trim().Gain(), std::pow(10.0, 6.0 / 20.0), 1e-5);
}

struct ShapeCase
{
    float port;
    GainStage::EShape shape;
};

class GainSectionShape : public testing::TestWithParam<ShapeCase>
{};

TEST_P(GainSectionShape, PortValueIsRoundedAndClamped)
{
    Section s;
    s.shape = 1.0f;  // start from a shape none of the cases keeps by accident
    s.section.UpdateControls();
    s.shape = GetParam().port == 1.0f ? 0.0f : 1.0f;
    s.section.UpdateControls();
    s.shape = GetParam().port;
    s.section.UpdateControls();
    EXPECT_EQ(s.section.Stage().Shape(), GetParam().shape);
}

// Halves round up here, 0.5 to 1 and 1.5 to 2, while -0.6 rounds to -1 and clamps to 0. The 3e38
// cases need the clamp before any conversion to an integer, since converting a float that is out
// of range is undefined.
INSTANTIATE_TEST_SUITE_P(Table, GainSectionShape,
                         testing::Values(ShapeCase{0.4f, GainStage::kArctangent}, ShapeCase{0.5f, GainStage::kTube},
                                         ShapeCase{1.49f, GainStage::kTube}, ShapeCase{-0.6f, GainStage::kArctangent},
                                         ShapeCase{7.0f, GainStage::kHardKnee}, ShapeCase{1.5f, GainStage::kHardKnee},
                                         ShapeCase{-3e38f, GainStage::kArctangent},
                                         ShapeCase{3e38f, GainStage::kHardKnee}));

TEST(GainSection, NanAndAnUnconnectedShapePortChangeNothing)
{
    Section s;
    s.shape = 1.0f;
    s.section.UpdateControls();
    s.shape = std::numeric_limits<float>::quiet_NaN();
    s.section.UpdateControls();
    EXPECT_EQ(s.section.Stage().Shape(), GainStage::kTube);
    s.section.ConnectShape(nullptr);
    s.section.UpdateControls();
    EXPECT_EQ(s.section.Stage().Shape(), GainStage::kTube);
    s.gain = std::numeric_limits<float>::quiet_NaN();
    s.section.UpdateControls();
    EXPECT_EQ(s.section.Stage().Gain(), 0.0);
}

TEST(GainSection, ClampedFilterControlsAtTheirOffEndsPassUnchanged)
{
    Section s;
    s.loCut = 10.0f;     // clamps to 30: off
    s.hiCut = 25000.0f;  // clamps to 19000: off
    s.section.UpdateControls();
    s.Settle();
    for (float x : {0.3f, -0.7f, 1.2f})
        EXPECT_EQ(s.section.Tick(x), 2e-6f - static_cast<float>(s.section.GainFn(x)));
}

TEST(GainSection, LoCutBlocksDirectCurrent)
{
    Section s;
    s.loCut = 100.0f;
    s.section.UpdateControls();
    float y = 0.0f;
    // One second at 192 kHz, which covers both the trim ramp and the filter's decay. The tolerance
    // is half the offset, so an output of plain 0 would fail.
    for (int i = 0; i < 192000; ++i)
        y = s.section.Tick(0.25f);
    EXPECT_NEAR(y, 2e-6f, 1e-6f);  // the step has died away
}

TEST(GainSection, RecordsTheWaveshaperInputRange)
{
    Section s;
    s.Settle();
    EXPECT_EQ(s.section.MinInput(), 0.0f);
    EXPECT_EQ(s.section.MaxInput(), 0.0f);
    // The closing 0.1 shows that the extremes are held rather than following the latest sample.
    for (float x : {0.2f, -0.5f, 0.5f, 0.1f})
        s.section.Tick(x);
    EXPECT_EQ(s.section.MinInput(), -0.5f);
    EXPECT_EQ(s.section.MaxInput(), 0.5f);
    s.section.SetEnabled(false);
    EXPECT_EQ(s.section.Tick(3.0f), 3.0f);  // a disabled section passes its input
    EXPECT_EQ(s.section.MaxInput(), 0.5f);  // and records nothing
    s.section.Reset();
    EXPECT_EQ(s.section.MinInput(), 0.0f);
    EXPECT_EQ(s.section.MaxInput(), 0.0f);
}

TEST(GainSection, ShapeCurveSpansMinusOneToOne)
{
    Section s;
    float values[GainSection::kCurvePoints];
    s.section.ShapeCurve(values);
    EXPECT_EQ(values[0], -1.0f);
    EXPECT_EQ(values[99], 1.0f);
    // Point i lies at -1 + 2i/99, so points 49 and 50 fall at about -0.0101 and 0.0101 and none at
    // 0. The fma rounds once, which matters for exact equality.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(values[i], static_cast<float>(s.section.GainFn(std::fma(i, 2.0 / 99.0, -1.0))));
    // The curve is the shaper's own: trim and filters are not part of it.
    s.trim = 20.0f;
    s.loCut = 300.0f;
    s.section.UpdateControls();
    float again[GainSection::kCurvePoints];
    s.section.ShapeCurve(again);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(again[i], values[i]);
}

}  // namespace
}  // namespace vorn
