// The smooth curve behind the tube-stage table, and the generation of the
// table's records from it. Used by the table generator program and by the
// test that regenerates the table; not part of the shipped library.
//
// The curve, from left to right:
//  - exactly the flat level up to the flat end;
//  - an exponential approach, level - D(x), through the first two samples:
//    the drop D below the level grows like e^(k x), k from the two slopes;
//  - up to the log-space end, quintic Hermite pieces through ln D (where the
//    curve is still within a hair of the level, the drop is what varies
//    smoothly, over many orders of magnitude);
//  - then quintic Hermite pieces through the values and slopes themselves;
//  - beyond the last sample, the last piece continued (the table's extra
//    record reaches 0.0390625 past it).
// Every piece takes each sample's value and slope; the second derivatives at
// the knots are chosen so that the integral of the squared third derivative
// is smallest, which gives a C3 curve with no wiggles beyond what the data
// ask for.
#pragma once

#include <string>
#include <vector>

#include "dsp/QmChebyshevApproximation.h"

namespace vorn::tools {

struct TubeStageSample
{
    double x;
    double value;
    double slope;
};

struct TubeStageSamples
{
    double flatLevel = 0.0;
    double flatEnd = 0.0;
    double logSpaceEnd = 0.0;              // a sample's x
    std::vector<TubeStageSample> samples;  // increasing x
};

// Reads the sample file; throws std::runtime_error on a malformed file.
TubeStageSamples ReadTubeStageSamples(const std::string& path);

// Quintic Hermite pieces through knots with given values and first
// derivatives; second derivatives from the smallest integral of (y''')^2,
// with the first knot's second derivative given.
class QuinticSpline
{
public:
    QuinticSpline(std::vector<double> x, std::vector<double> y, std::vector<double> dy, double firstD2);

    // derivative 0, 1 or 2. Before the first knot the spline goes on as its
    // first piece's Taylor polynomial of degree 2; beyond the last knot the
    // last piece is continued.
    double At(double x, int derivative) const;

private:
    std::vector<double> x, y, dy, d2y;
};

class TubeStageCurve
{
public:
    explicit TubeStageCurve(const TubeStageSamples& samples);

    double Value(double x) const;
    double Slope(double x) const;

private:
    double flatLevel;
    double flatEnd;
    double logSpaceEnd;
    QuinticSpline logDrop;  // ln(level - value), up to logSpaceEnd
    QuinticSpline values;   // from logSpaceEnd on

    static QuinticSpline MakeLogDrop(const TubeStageSamples& samples);
    static QuinticSpline MakeValues(const TubeStageSamples& samples, const QuinticSpline& logDrop);
};

// The table's records: the library's Chebyshev generator over the curve,
// min -10, max 10, 512 segments, order 5 (513 records).
std::vector<QmNumerics::ChebyshevApproximation> GenerateTubeStageRecords(const TubeStageCurve& curve);

// The records as the C++ source of TubeStageTable.inc.
std::string FormatTubeStageTable(const std::vector<QmNumerics::ChebyshevApproximation>& records,
                                 const std::string& sampleFileName);

}  // namespace vorn::tools
