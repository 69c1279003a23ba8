// The tremolo's gain curve against what the shape control promises: from 1e-9
// at the LFO's low point to 1 + 1e-9 at its high point, rising all the way;
// shape 0 a straight line to within 1e-3, shape 1 a step around a third of the
// way up that leaves about two fifths of a sine cycle quiet.
#include "plugins/effects/modulation/TremoloShape.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorn {
namespace {

TEST(TremoloShape, ShapeZeroCoefficients)
{
    const TremoloShape shape;
    EXPECT_NEAR(shape.K1(), 0.0298038, 1e-7);
    EXPECT_NEAR(shape.K0(), -0.0099346, 1e-7);
    EXPECT_NEAR(shape.Scale(), 33.556, 1e-3);
    EXPECT_NEAR(shape.Offset(), 0.33336, 1e-4);
}

TEST(TremoloShape, RunsFromNearZeroToNearOneAndRises)
{
    for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
    {
        SCOPED_TRACE(v);
        TremoloShape shape;
        shape.Set(v);
        EXPECT_NEAR(shape.Gain(0.0), 1e-9, 1e-12);
        EXPECT_NEAR(shape.Gain(1.0), 1.0 + 1e-9, 1e-12);
        for (int i = 1; i <= 1000; ++i)
            ASSERT_GT(shape.Gain(i / 1000.0), shape.Gain((i - 1) / 1000.0)) << i;
    }
}

TEST(TremoloShape, ShapeZeroIsNearlyAStraightLine)
{
    const TremoloShape shape;
    for (int i = 0; i <= 1000; ++i)
        ASSERT_NEAR(shape.Gain(i / 1000.0), i / 1000.0, 1e-3) << i;
    EXPECT_NEAR(shape.Gain(0.5), 0.500037, 1e-6);
}

TEST(TremoloShape, ShapeOneStepsAroundAThird)
{
    TremoloShape shape;
    shape.Set(1.0f);
    EXPECT_NEAR(shape.Gain(0.25), 0.0306, 1e-3);
    EXPECT_NEAR(shape.Gain(0.5), 0.9846, 1e-3);
    // Over one sine cycle, the gain is below 0.5 while sin is below about -1/3.
    const int n = 100000;
    int quiet = 0;
    for (int i = 0; i < n; ++i)
        quiet += shape.Gain((1.0 + std::sin(2.0 * M_PI * i / n)) / 2) < 0.5;
    EXPECT_NEAR(static_cast<double>(quiet) / n, 0.3919, 1e-3);
}

}  // namespace
}  // namespace vorn
