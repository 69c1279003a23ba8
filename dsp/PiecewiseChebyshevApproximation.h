// A smooth function of one variable on [xMin, xMax], replaced by equal
// segments of Chebyshev fits so it can be evaluated per audio sample at a
// fixed small cost: one multiplication and a truncation find the segment, a
// power sum of `order` terms gives the value. Outside the range the curve goes
// on as a straight line with the slope at the nearer end.
//
// Two ways to build one: from ready segment records (what the library does at
// load for its built-in tables; no fitting), or by running the generator over
// a function (slow, done ahead of time by tools and tests). A finished
// approximation is read-only and may be evaluated from any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "dsp/QmChebyshevApproximation.h"

namespace QmNumerics {

class PiecewiseChebyshevApproximation
{
public:
    // Optional exact derivative, used by CreateApproximant when set. Neither
    // constructor sets it.
    std::function<double(double)> derivativeFunction;
    // The function approximated; empty when built from ready records.
    std::function<double(double)> function;
    uint64_t segments = 0;
    int order = 0;
    bool calculateErrors = false;
    // segments / (max - min) and (max - min) / segments.
    double scale = 0.0;
    double segmentWidth = 0.0;
    // segments + 1 records: record k covers [min + k w, min + (k+1) w]; the
    // extra last one starts at max and serves x = max and anything whose
    // index rounds up to it.
    std::vector<ChebyshevApproximation> approximations;
    double xMin = 0.0;
    double xMax = 0.0;
    // Largest errors met by the generator's measurements, and where.
    double maxError = 0.0;
    double maxErrorX = std::numeric_limits<double>::quiet_NaN();
    double maxDerivativeError = 0.0;
    double maxDerivativeErrorX = std::numeric_limits<double>::quiet_NaN();

    // The generator: fits segments + 1 records of `order` terms. With
    // calculateErrors it measures every record against the function.
    // Throws std::invalid_argument for zero segments or a range that is not
    // finite or has zero width.
    PiecewiseChebyshevApproximation(std::function<double(double)> function, double min, double max,
                                    unsigned long segments, int order, bool calculateErrors);

    // From ready records, which must be segments + 1 in order of x (copied).
    // Throws std::invalid_argument for zero segments, a bad range or a record
    // count other than segments + 1. min > max is accepted here; every
    // evaluation of such an object fails.
    PiecewiseChebyshevApproximation(double min, double max, unsigned long segments, int order,
                                    const std::vector<ChebyshevApproximation>& approximations);

    // The generator's record for segment `index`.
    ChebyshevApproximation CreateApproximant(unsigned long index);

    // Error measures on [min, max] against `function` (101 points) and
    // `derivativeFunction` (1001 points); they raise the maximum-error fields.
    // A slope error above 0.001 throws std::invalid_argument
    // "Chebyshev derivative approximation failed.".
    void CalculateError(const ChebyshevApproximation& approximation, double min, double max);
    void CalculateDerivativeError(const ChebyshevApproximation& approximation, double min, double max);

    // The curve at x. Real-time safe: no allocation, no search. NaN gives NaN
    // without forming a record index. Throws std::invalid_argument
    // "Invalid argument." when xMin > xMax.
    double At(double x) const
    {
        if (x >= xMin && x <= xMax)  // false for NaN
        {
            // Non-negative and at most about `segments`, so truncation is
            // the floor; the clamp guards the last record against rounding.
            const size_t last = approximations.size() - 1;
            size_t index = static_cast<size_t>((x - xMin) * scale);
            if (index > last)
                index = last;
            return approximations[index].ValueAt(x);
        }
        return OutsideRange(x);
    }

private:
    double OutsideRange(double x) const;
    void CheckShape(double min, double max, unsigned long segments) const;
};

}  // namespace QmNumerics
