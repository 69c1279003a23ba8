// The built-in tube-stage table: its curve against the published samples and
// records, its shape, its evaluation edges, and that the committed constants
// are what the generator makes from the committed samples.
#include "dsp/TubeStageApproximation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/tools/TubeStageCurve.h"

namespace {

using QmNumerics::ChebyshevApproximation;
using QmNumerics::gTubeStageApproximation;
using QmNumerics::PiecewiseChebyshevApproximation;
using QmNumerics::TubeStageApproximation;

// Read by an ordinary static initialiser of this file: the table must be
// complete by then whatever the link order.
const size_t kRecordsSeenAtLoad = gTubeStageApproximation.approximations.size();
const double kValueAtZeroSeenAtLoad = kRecordsSeenAtLoad == 513 ? gTubeStageApproximation.At(0.0) : -1.0;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string SamplesPath()
{
    return std::string(VORN_DSP_SOURCE_DIR) + "/tools/tube_stage_samples.txt";
}

const vorn::tools::TubeStageSamples& Samples()
{
    static const vorn::tools::TubeStageSamples samples = vorn::tools::ReadTubeStageSamples(SamplesPath());
    return samples;
}

const ChebyshevApproximation& RecordOf(double x)
{
    const size_t index = std::min<size_t>(512, static_cast<size_t>(std::floor((x + 10.0) * 25.6)));
    return gTubeStageApproximation.approximations[index];
}

double SlopeAt(double x)
{
    return RecordOf(x).SlopeAt(x);
}

// The records given in full with the curve (coefficients c0..c4, d0..d3).
struct PublishedRecord
{
    int index;
    double c[5];
    double d[4];
};

const PublishedRecord kPublished[] = {
    {0,
     {1.083360083333333, 8.881784197001253e-17, 1.154631945610163e-15, 0, -1.243449787580175e-15},
     {4.547473508864642e-15, 1.182343112304806e-13, 0, -2.546585164964199e-13}},
    {256,
     {0.5444751132942757, -0.02138237966752754, -2.607378025083484e-05, 7.303718143170102e-07, 1.400746594271141e-08},
     {-1.09477783897741, -0.002669955097685488, 0.0001121851106790928, 2.868729025067296e-06}},
    {300,
     {0.2764250942430259, -0.0003393788019527944, 1.479078889277119e-06, -1.250953860498782e-08, 2.524501052647565e-10},
     {-0.01737619465998307, 0.000151457678261977, -1.92146512972613e-06, 5.170178155822214e-08}},
    {511,
     {0.1978378013741819, -0.0001405256363595453, 4.388117915699042e-08, -4.523403873690768e-11, 6.754596881819452e-14},
     {-0.007194912581608719, 4.493432745675819e-06, -6.94794834998902e-09, 1.383341441396624e-11}},
    {512,
     {0.1975569252627747, -0.0001403506557901335, 4.36149142357678e-08, -4.352909144245132e-11, -3.472377940738625e-12},
     {-0.007185953576454836, 4.466167217742623e-06, -6.686068445560523e-09, -7.111430022632704e-10}},
};

double PowerSum(const double* c, int n, double t)
{
    double sum = c[0], power = t;
    for (int i = 1; i < n; ++i, power *= t)
        sum += c[i] * power;
    return sum;
}

TEST(TubeStageApproximation, BuiltAtLoadBeforeOrdinaryStaticObjects)
{
    EXPECT_EQ(kRecordsSeenAtLoad, 513u);
    EXPECT_EQ(kValueAtZeroSeenAtLoad, gTubeStageApproximation.At(0.0));
}

TEST(TubeStageApproximation, Layout)
{
    const TubeStageApproximation& t = gTubeStageApproximation;
    EXPECT_EQ(t.xMin, -10.0);
    EXPECT_EQ(t.xMax, 10.0);
    EXPECT_EQ(t.segments, 512u);
    EXPECT_EQ(t.order, 5);
    EXPECT_FALSE(t.calculateErrors);
    EXPECT_FALSE(t.function);
    EXPECT_FALSE(t.derivativeFunction);
    EXPECT_EQ(t.scale, 25.6);
    EXPECT_EQ(t.segmentWidth, 0.0390625);
    ASSERT_EQ(t.approximations.size(), 513u);
    for (size_t k = 0; k < t.approximations.size(); ++k)
    {
        const ChebyshevApproximation& r = t.approximations[k];
        ASSERT_EQ(r.xMin, -10.0 + static_cast<double>(k) * 0.0390625) << k;
        ASSERT_EQ(r.xMax, r.xMin + 0.0390625) << k;
        ASSERT_EQ(r.scale, 25.6) << k;
        ASSERT_EQ(r.pi, 3.141592653589793) << k;
        ASSERT_EQ(r.polynomial.size(), 5u) << k;
        ASSERT_EQ(r.derivative.size(), 4u) << k;
        for (size_t i = 0; i < 4; ++i)  // d_i = (i + 1) c_(i+1) * 2 / width
            ASSERT_EQ(r.derivative[i], static_cast<double>(i + 1) * r.polynomial[i + 1] * 51.2) << k;
    }
    EXPECT_EQ(t.approximations[256].xMin, 0.0);
    EXPECT_EQ(t.approximations[511].xMax, 10.0);
    EXPECT_EQ(t.approximations[512].xMin, 10.0);
}

TEST(TubeStageApproximation, ReproducesThePublishedSamples)
{
    ASSERT_EQ(Samples().samples.size(), 71u);
    double worstValue = 0.0, worstSlope = 0.0;
    for (const vorn::tools::TubeStageSample& s : Samples().samples)
    {
        const double value = gTubeStageApproximation.At(s.x);
        const double slope = SlopeAt(s.x);
        EXPECT_NEAR(value, s.value, 2e-6) << "value at " << s.x;
        EXPECT_NEAR(slope, s.slope, 1e-3 * std::fabs(s.slope)) << "slope at " << s.x;
        worstValue = std::max(worstValue, std::fabs(value - s.value));
        worstSlope = std::max(worstSlope, std::fabs(slope - s.slope) / std::fabs(s.slope));
    }
    // Measured: 1.3e-7 and 7.4e-4 (the slope samples near -0.8 and -0.625
    // carry the original fit's own error at segment ends, about 1e-3).
    EXPECT_LT(worstValue, 2e-7);
    EXPECT_LT(worstSlope, 8e-4);
}

TEST(TubeStageApproximation, ReproducesThePublishedRecords)
{
    // Tolerances: what refitting a curve through the samples allows in the
    // knee (records 256, 300) and in the tail (511, 512); record 0 is the fit
    // of the flat level and agrees to rounding.
    struct Tolerance
    {
        double value, slope;
    };
    const Tolerance tolerances[] = {{1e-15, 1e-12}, {5e-8, 2e-5}, {2e-7, 1e-6}, {5e-9, 3e-7}, {5e-9, 3e-7}};
    for (size_t p = 0; p < std::size(kPublished); ++p)
    {
        const PublishedRecord& published = kPublished[p];
        const ChebyshevApproximation& r = gTubeStageApproximation.approximations[published.index];
        double worstValue = 0.0, worstSlope = 0.0;
        for (int i = 0; i <= 100; ++i)
        {
            const double t = -1.0 + 0.02 * i;
            worstValue = std::max(worstValue, std::fabs(r.polynomial.Evaluate(t) - PowerSum(published.c, 5, t)));
            worstSlope = std::max(worstSlope, std::fabs(r.derivative.Evaluate(t) - PowerSum(published.d, 4, t)));
        }
        EXPECT_LT(worstValue, tolerances[p].value) << "record " << published.index;
        EXPECT_LT(worstSlope, tolerances[p].slope) << "record " << published.index;
    }
    // Records 0 to 217 (up to -1.484375) are the same flat record.
    for (size_t k = 1; k <= 217; ++k)
    {
        ASSERT_EQ(gTubeStageApproximation.approximations[k].polynomial,
                  gTubeStageApproximation.approximations[0].polynomial)
            << k;
        ASSERT_EQ(gTubeStageApproximation.approximations[k].derivative,
                  gTubeStageApproximation.approximations[0].derivative)
            << k;
    }
    EXPECT_NE(gTubeStageApproximation.approximations[218].polynomial,
              gTubeStageApproximation.approximations[0].polynomial);
}

TEST(TubeStageApproximation, EdgeValues)
{
    for (double x : {-10.0, -5.0, -1.5, -10.5, -20.0, -1000.0})
        EXPECT_NEAR(gTubeStageApproximation.At(x), 1.0833600833, 1e-10) << x;
    EXPECT_NEAR(gTubeStageApproximation.At(0.0), 0.5658307028, 1e-8);
    EXPECT_NEAR(gTubeStageApproximation.At(0.5), 0.3130005116, 1e-10);
    EXPECT_NEAR(gTubeStageApproximation.At(10.0), 0.1976973196, 1e-10);

    // x = 10 is the extra record at t = -1; beyond, a straight line with the
    // slope there (about -0.00719).
    const ChebyshevApproximation& extra = gTubeStageApproximation.approximations[512];
    EXPECT_EQ(gTubeStageApproximation.At(10.0), extra.polynomial.Evaluate(-1.0));
    const double slope10 = extra.derivative.Evaluate(-1.0);
    EXPECT_NEAR(slope10, -0.0071904257, 1e-8);
    EXPECT_EQ(gTubeStageApproximation.At(20.0), extra.polynomial.Evaluate(-1.0) + slope10 * 10.0);
    EXPECT_NEAR(gTubeStageApproximation.At(20.0), 0.1257930624, 1e-7);
    const double slopeMinus10 = gTubeStageApproximation.approximations[0].derivative.Evaluate(-1.0);
    EXPECT_LT(std::fabs(slopeMinus10), 1e-12);
}

TEST(TubeStageApproximation, NaNAndIndexEdges)
{
    EXPECT_TRUE(std::isnan(gTubeStageApproximation.At(kNaN)));
    EXPECT_TRUE(std::isnan(gTubeStageApproximation.At(-kNaN)));

    // Just below 10, (x + 10) * 25.6 rounds up to 512: the extra record
    // serves it, and the curve stays continuous there.
    const double below = std::nextafter(10.0, 0.0);
    const ChebyshevApproximation& extra = gTubeStageApproximation.approximations[512];
    EXPECT_EQ(gTubeStageApproximation.At(below), extra.ValueAt(below));
    EXPECT_NEAR(gTubeStageApproximation.At(below), gTubeStageApproximation.At(10.0), 1e-12);
    // Each boundary belongs to the record that starts there.
    for (size_t k : {1u, 218u, 256u, 300u, 511u})
    {
        const double x = -10.0 + static_cast<double>(k) * 0.0390625;
        EXPECT_EQ(gTubeStageApproximation.At(x), gTubeStageApproximation.approximations[k].polynomial.Evaluate(-1.0))
            << k;
    }
}

TEST(TubeStageApproximation, ShapeOfTheCurve)
{
    // Non-increasing (rounding noise aside), steepest near 0.088, and the
    // records meet at their boundaries.
    double previous = gTubeStageApproximation.At(-10.0);
    double worstRise = 0.0, steepest = 0.0, steepestX = 0.0;
    for (int i = 1; i <= 200000; ++i)
    {
        const double x = -10.0 + i * 1e-4;
        const double value = gTubeStageApproximation.At(x);
        worstRise = std::max(worstRise, value - previous);
        previous = value;
        const double slope = SlopeAt(x);
        if (slope < steepest)
        {
            steepest = slope;
            steepestX = x;
        }
    }
    EXPECT_LE(worstRise, 1e-15);
    EXPECT_NEAR(steepest, -1.1015, 5e-4);
    EXPECT_NEAR(steepestX, 0.088, 0.005);

    double worstGap = 0.0, worstGapX = 0.0;
    for (size_t k = 1; k <= 512; ++k)
    {
        const double gap = std::fabs(gTubeStageApproximation.approximations[k - 1].polynomial.Evaluate(1.0) -
                                     gTubeStageApproximation.approximations[k].polynomial.Evaluate(-1.0));
        if (gap > worstGap)
        {
            worstGap = gap;
            worstGapX = gTubeStageApproximation.approximations[k].xMin;
        }
    }
    EXPECT_LE(worstGap, 6.4e-7);
    EXPECT_GT(worstGapX, 0.117);  // the largest gaps lie in the knee
    EXPECT_LT(worstGapX, 0.196);
}

TEST(TubeStageApproximation, GeneratorOverTheTableGivesItBack)
{
    // Each record is a degree-4 polynomial, which a 5-term fit reproduces:
    // this checks the generator and the evaluation against each other.
    const PiecewiseChebyshevApproximation refit([](double x) { return gTubeStageApproximation.At(x); }, -10.0, 10.0,
                                                512, 5, false);
    for (size_t k = 0; k < 512; ++k)
    {
        const ChebyshevApproximation& a = refit.approximations[k];
        const ChebyshevApproximation& b = gTubeStageApproximation.approximations[k];
        ASSERT_EQ(a.xMin, b.xMin);
        ASSERT_EQ(a.xMax, b.xMax);
        ASSERT_EQ(a.scale, b.scale);
        ASSERT_EQ(a.polynomial.size(), 5u);
        for (size_t i = 0; i < 5; ++i)
            ASSERT_NEAR(a.polynomial[i], b.polynomial[i], 3e-15) << "record " << k << " c" << i;
        for (size_t i = 0; i < 4; ++i)
            // Relative 1e-12, or what the coefficient bound allows for the
            // rounding-noise slopes of the flat records.
            ASSERT_NEAR(a.derivative[i], b.derivative[i],
                        std::max(1e-12 * std::fabs(b.derivative[i]), 3e-15 * 51.2 * static_cast<double>(i + 1)))
                << "record " << k << " d" << i;
    }
}

TEST(TubeStageApproximation, CommittedConstantsAreTheGeneratorsOutput)
{
    const vorn::tools::TubeStageCurve curve(Samples());
    // The curve passes through every sample (the first two lie on its
    // exponential part, which meets their slopes and their printed values).
    for (const vorn::tools::TubeStageSample& s : Samples().samples)
    {
        EXPECT_NEAR(curve.Value(s.x), s.value, 1e-10) << s.x;
        EXPECT_NEAR(curve.Slope(s.x), s.slope, 1e-12) << s.x;
    }
    const std::vector<ChebyshevApproximation> records = vorn::tools::GenerateTubeStageRecords(curve);
    ASSERT_EQ(records.size(), 513u);
    // Bit for bit on the machine that made the table; a last-bit difference
    // of the C library's cosine elsewhere stays far inside these bounds.
    for (size_t k = 0; k < records.size(); ++k)
    {
        const ChebyshevApproximation& a = records[k];
        const ChebyshevApproximation& b = gTubeStageApproximation.approximations[k];
        ASSERT_EQ(a.polynomial.size(), b.polynomial.size()) << k;
        for (size_t i = 0; i < a.polynomial.size(); ++i)
            ASSERT_NEAR(a.polynomial[i], b.polynomial[i], 4e-16) << "record " << k << " c" << i;
        for (size_t i = 0; i < a.derivative.size(); ++i)
            ASSERT_NEAR(a.derivative[i], b.derivative[i], 1e-13) << "record " << k << " d" << i;
    }
}

TEST(TubeStageApproximation, AnyDoubleIsSafe)
{
    // Every bit pattern (NaN, infinities, subnormals, huge values) and a dense
    // sweep around the table: no out-of-range record index is ever formed
    // (run under the address sanitizer to prove it), NaN gives NaN and the
    // table's own range gives finite values.
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> near(-30.0, 30.0);
    size_t nanCount = 0;
    for (int i = 0; i < 2000000; ++i)
    {
        const double x = (i & 1) ? std::bit_cast<double>(random()) : near(random);
        const double y = gTubeStageApproximation.At(x);
        if (std::isnan(x))
        {
            ASSERT_TRUE(std::isnan(y));
            ++nanCount;
        }
        else if (std::fabs(x) <= 1e300)
        {
            ASSERT_TRUE(std::isfinite(y)) << x;
        }
    }
    EXPECT_GT(nanCount, 0u);
    for (double x : {kInf, -kInf, std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                     std::numeric_limits<double>::denorm_min(), -0.0})
        (void)gTubeStageApproximation.At(x);
}

}  // namespace
