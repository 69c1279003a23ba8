// One segment of a piecewise Chebyshev approximation: the function on
// [xMin, xMax] as a power series in the local variable t, which runs from -1
// at xMin to +1 at xMax, together with the series of its slope dy/dx.
#pragma once

#include <functional>

#include "dsp/QmPolynomial.h"

namespace QmNumerics {

inline constexpr double kPi = 3.141592653589793;

class ChebyshevApproximation
{
public:
    double xMin = 0.0;
    double xMax = 0.0;
    // The function on the segment, power series in t; order N gives N terms.
    Polynomial polynomial;
    // dy/dx on the segment, power series in t (N - 1 terms).
    Polynomial derivative;
    // 1 / (xMax - xMin).
    double scale = 0.0;
    // The node angles of the fit are taken from this constant.
    double pi = kPi;

    ChebyshevApproximation() = default;

    // A ready record, e.g. from a table of constants.
    ChebyshevApproximation(double xMin, double xMax, Polynomial polynomial, Polynomial derivative);

    // Fits `order` Chebyshev terms of *function on [min, max]. Calls the
    // function order^2 times. A null or empty function throws
    // std::bad_function_call.
    ChebyshevApproximation(const std::function<double(double)>* function, double min, double max, int order);

    // The N-term Chebyshev fit of *function on this record's [xMin, xMax], as a
    // power series in t. N <= 0 gives a copy of Polynomial::Zero.
    Polynomial GetApproximatingPolynomial(const std::function<double(double)>* function, int order) const;

    // t = (2x - (xMin + xMax)) * scale. Doubling is exact, so this equals the
    // fused form fma(2, x, -(xMin + xMax)) * scale bit for bit without
    // needing a hardware fused multiply-add.
    double LocalT(double x) const noexcept { return (2.0 * x - (xMin + xMax)) * scale; }
    double ValueAt(double x) const noexcept { return polynomial.Evaluate(LocalT(x)); }
    double SlopeAt(double x) const noexcept { return derivative.Evaluate(LocalT(x)); }
};

}  // namespace QmNumerics
