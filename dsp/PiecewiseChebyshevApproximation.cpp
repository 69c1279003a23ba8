/*
 * Builds a table of polynomial fits over equal segments and evaluates the curve beyond its ends.
 * Both constructors check the range, derive scale and segmentWidth from it, and then fill the
 * records, either by fitting them one by one or by copying ready ones. Fitting places each segment
 * from xMin and segmentWidth, so those must be set first. Error measurement, when switched on,
 * follows each fit and gathers its maxima in the object's fields.
 */
#include "dsp/PiecewiseChebyshevApproximation.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace QmNumerics {

// A reversed range passes, since its width is finite and not zero; evaluation rejects it later.
void PiecewiseChebyshevApproximation::CheckShape(double min, double max, unsigned long segmentCount) const
{
    // Zero segments or a zero-width range would make scale and width divide
    // by zero; a NaN bound would let every x slip past the range checks.
    if (segmentCount == 0 || !std::isfinite(min) || !std::isfinite(max) || min == max ||
        !std::isfinite(static_cast<double>(segmentCount) / (max - min)))
        throw std::invalid_argument(
            "Chebyshev approximation needs at least one segment on a finite range of nonzero width.");
}

// The parameter hides the member of the same name and is moved from here, so the body must not
// call it; CreateApproximant uses the member. derivativeFunction is still empty at this point, so
// these records come from the plain fit.
PiecewiseChebyshevApproximation::PiecewiseChebyshevApproximation(std::function<double(double)> function, double min,
                                                                 double max, unsigned long segmentCount, int order,
                                                                 bool calculateErrors)
    : function(std::move(function)), segments(segmentCount), order(order), calculateErrors(calculateErrors), xMin(min),
      xMax(max)
{
    CheckShape(min, max, segmentCount);
    scale = static_cast<double>(segmentCount) / (max - min);
    segmentWidth = (max - min) / static_cast<double>(segmentCount);
    approximations.reserve(segmentCount + 1);
    // The bound is inclusive to make the extra record. For 0 to 1 in 4 segments the width is 0.25
    // and record 4 covers 1 to 1.25, so the function is also needed somewhat beyond max.
    for (unsigned long index = 0; index <= segmentCount; ++index)
        approximations.push_back(CreateApproximant(index));
}

PiecewiseChebyshevApproximation::PiecewiseChebyshevApproximation(double min, double max, unsigned long segmentCount,
                                                                 int order,
                                                                 const std::vector<ChebyshevApproximation>& records)
    : segments(segmentCount), order(order), calculateErrors(false), xMin(min), xMax(max)
{
    CheckShape(min, max, segmentCount);
    // The evaluation relies on this count: the last record must be the one that starts at max.
    if (records.size() != segmentCount + 1)
        throw std::invalid_argument("Chebyshev approximation needs segments + 1 records.");
    scale = static_cast<double>(segmentCount) / (max - min);
    segmentWidth = (max - min) / static_cast<double>(segmentCount);
    approximations = records;
}

ChebyshevApproximation PiecewiseChebyshevApproximation::CreateApproximant(unsigned long index)
{
    // Both bounds use the same formula, so one segment's hi is exactly the next one's lo, with no
    // gap from accumulated rounding.
    const double lo = std::fma(segmentWidth, static_cast<double>(index), xMin);
    const double hi = std::fma(segmentWidth, static_cast<double>(index + 1), xMin);

    ChebyshevApproximation record;
    if (!derivativeFunction)
    {
        record = ChebyshevApproximation(&function, lo, hi, order);
    }
    else
    {
        // Carries only the interval, with empty polynomials, so that value and slope are fitted
        // separately over the same bounds.
        ChebyshevApproximation bounds(lo, hi, Polynomial(), Polynomial());
        Polynomial value = bounds.GetApproximatingPolynomial(&function, order);
        Polynomial slope = bounds.GetApproximatingPolynomial(&derivativeFunction, order);
        record = ChebyshevApproximation(lo, hi, std::move(value), std::move(slope));
    }

    if (calculateErrors)
    {
        CalculateError(record, lo, hi);
        CalculateDerivativeError(record, lo, hi);
    }
    return record;
}

namespace {

// Relative error where the expected magnitude exceeds 1, absolute otherwise, which avoids dividing
// by values near zero. 201 against 200 gives 0.005; 0.51 against 0.5 gives 0.01.
double MeasuredError(double value, double expected)
{
    const double difference = std::fabs(value - expected);
    const double magnitude = std::fabs(expected);
    return magnitude > 1.0 ? difference / magnitude : difference;
}

}  // namespace

void PiecewiseChebyshevApproximation::CalculateError(const ChebyshevApproximation& approximation, double min,
                                                     double max)
{
    const double step = (max - min) * 0.01;
    for (int i = 0; i <= 100; ++i)
    {
        const double x = std::fma(static_cast<double>(i), step, min);
        const double error = MeasuredError(approximation.ValueAt(x), function(x));
        // The maximum carries over from record to record, and a tie keeps the earlier x. A NaN
        // error compares false and leaves the fields alone.
        if (error > maxError)
        {
            maxError = error;
            maxErrorX = x;
        }
    }
}

void PiecewiseChebyshevApproximation::CalculateDerivativeError(const ChebyshevApproximation& approximation, double min,
                                                               double max)
{
    if (!derivativeFunction)
        return;
    const double step = (max - min) * 0.001;
    for (int i = 0; i <= 1000; ++i)
    {
        const double x = std::fma(static_cast<double>(i), step, min);
        const double error = MeasuredError(approximation.SlopeAt(x), derivativeFunction(x));
        if (error > maxDerivativeError)
        {
            maxDerivativeError = error;
            maxDerivativeErrorX = x;
            // The fields are updated before the throw, so they still show the size and place of
            // the failure.
            if (error > 0.001)
                throw std::invalid_argument("Chebyshev derivative approximation failed.");
        }
    }
}

// Takes every x that fails the range test in At, which includes any x at all when the bounds are
// reversed.
double PiecewiseChebyshevApproximation::OutsideRange(double x) const
{
    if (xMin > xMax)
        throw std::invalid_argument("Invalid argument.");
    if (x < xMin)
    {
        const ChebyshevApproximation& first = approximations.front();
        const double value = first.ValueAt(xMin);
        // Without a slope polynomial the curve stays flat at its end value.
        if (first.derivative.empty())
            return value;
        // With value 2 and slope 3 at xMin = 0, x = -0.5 gives 2 + 3 * -0.5 = 0.5. At xMin the
        // added term is zero, so the line meets the curve.
        return value + first.SlopeAt(xMin) * (x - xMin);
    }
    if (x > xMax)
    {
        // floor((max - min) * scale) is `segments`, the extra record.
        const ChebyshevApproximation& last = approximations.back();
        const double value = last.ValueAt(xMax);
        if (last.derivative.empty())
            return value;
        return value + last.SlopeAt(xMax) * (x - xMax);
    }
    return x;  // NaN: no record index is ever formed from it
}

}  // namespace QmNumerics
