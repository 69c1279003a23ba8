#include "dsp/QmChebyshevApproximation.h"

#include <cmath>
#include <utility>

#include "dsp/QmChebyshevPolynomial.h"

namespace QmNumerics {

ChebyshevApproximation::ChebyshevApproximation(double xMin, double xMax, Polynomial polynomial, Polynomial derivative)
    : xMin(xMin), xMax(xMax), polynomial(std::move(polynomial)), derivative(std::move(derivative)),
      scale(1.0 / (xMax - xMin)), pi(kPi)
{}

ChebyshevApproximation::ChebyshevApproximation(const std::function<double(double)>* function, double min, double max,
                                               int order)
    : xMin(min), xMax(max), scale(1.0 / (max - min)), pi(kPi)
{
    polynomial = GetApproximatingPolynomial(function, order);
    derivative = polynomial.Derivative() * (2.0 / (max - min));
}

Polynomial ChebyshevApproximation::GetApproximatingPolynomial(const std::function<double(double)>* function,
                                                              int order) const
{
    Polynomial result = Polynomial::Zero;
    if (order <= 0)
        return result;
    if (function == nullptr || !*function)
        throw std::bad_function_call();

    const std::function<double(double)>& f = *function;
    const double invN = 1.0 / order;
    for (int j = 0; j < order; ++j)
    {
        const Polynomial tj = ChebyshevPolynomial::Tn(j);
        // The nodes are recomputed and the function called anew for every
        // coefficient; the sums are kept in this exact form so a table
        // regenerated later comes out bit for bit the same.
        double sum = 0.0;
        for (int k = 1; k <= order; ++k)
        {
            const double theta = ((k - 0.5) * invN) * pi;
            const double y = std::cos(theta);
            const double x = ((xMax - xMin) * y + (xMax + xMin)) * 0.5;
            sum += std::cos((j * (k - 0.5)) * (pi * invN)) * f(x);
        }
        // The constant term carries the usual 1/2 already.
        const double c = j == 0 ? sum * invN : sum * (2.0 * invN);
        result = result + tj * c;
    }
    return result;
}

}  // namespace QmNumerics
