/*
 * Builds the tube-stage curve from a table of polynomial constants compiled into the program. Each
 * record supplies one segment's polynomial and its derivative, which BuiltInRecords pairs with the
 * segment's bounds and the constructor passes to the piecewise base class.
 */
#include "dsp/TubeStageApproximation.h"

#include <vector>

#include "dsp/QmLoadOrder.h"

namespace QmNumerics {

namespace {

struct TubeStageCoefficients
{
    size_t count;
    double values[TubeStageApproximation::kOrder];
};

struct TubeStageRecord
{
    TubeStageCoefficients polynomial;
    TubeStageCoefficients derivative;
};

constexpr TubeStageRecord kTubeStageRecords[] = {
#include "dsp/TubeStageTable.inc"
};

// BuiltInRecords indexes the table up to and including kSegments, so a shorter table would be read
// past its end.
static_assert(sizeof kTubeStageRecords / sizeof kTubeStageRecords[0] == TubeStageApproximation::kSegments + 1,
              "the tube-stage table holds segments + 1 records");

Polynomial ToPolynomial(const TubeStageCoefficients& c)
{
    // Only the first count values are taken, so count must not exceed kOrder.
    return Polynomial(std::vector<double>(c.values, c.values + c.count));
}

std::vector<ChebyshevApproximation> BuiltInRecords()
{
    constexpr double width = (TubeStageApproximation::kMax - TubeStageApproximation::kMin) /
                             TubeStageApproximation::kSegments;  // 0.0390625, exact
    std::vector<ChebyshevApproximation> records;
    records.reserve(TubeStageApproximation::kSegments + 1);
    // The inclusive bound adds a record starting at kMax, so x = 10 has one of its own: k = 256
    // starts at 0, k = 512 at 10. As width is exact in binary, neighbouring bounds meet without a
    // gap.
    for (size_t k = 0; k <= TubeStageApproximation::kSegments; ++k)
    {
        const double lo = TubeStageApproximation::kMin + static_cast<double>(k) * width;
        records.emplace_back(lo, lo + width, ToPolynomial(kTubeStageRecords[k].polynomial),
                             ToPolynomial(kTubeStageRecords[k].derivative));
    }
    return records;
}

double TestFn(double x)
{
    return (x + 10.0) * (x + 10.0);
}

}  // namespace

TubeStageApproximation::TubeStageApproximation()
    : PiecewiseChebyshevApproximation(kMin, kMax, kSegments, kOrder, BuiltInRecords())
{}

const std::function<double(double)> testFunction VORN_QM_INIT(kLoadTubeStage){TestFn};
// The records are constexpr, so they are in place before any load-time constructor runs.
const TubeStageApproximation gTubeStageApproximation VORN_QM_INIT(kLoadTubeStage){};

}  // namespace QmNumerics
