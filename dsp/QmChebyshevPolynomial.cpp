/*
 * Builds Chebyshev polynomials upward from two seed constants, whose load priority makes Tn usable
 * by objects built later.
 */
#include "dsp/QmChebyshevPolynomial.h"

#include <stdexcept>

#include "dsp/QmLoadOrder.h"

namespace QmNumerics {

const Polynomial ChebyshevPolynomial::T0 VORN_QM_INIT(kLoadChebyshevPolynomials){1.0};
const Polynomial ChebyshevPolynomial::T1 VORN_QM_INIT(kLoadChebyshevPolynomials){0.0, 1.0};

Polynomial ChebyshevPolynomial::Tn(int n)
{
    if (n < 0)
        throw std::invalid_argument("Chebyshev polynomial degree must not be negative.");
    if (n == 0)
        return T0;
    if (n == 1)
        return T1;
    const Polynomial twoT{0.0, 2.0};
    Polynomial previous = T0;
    Polynomial current = T1;
    for (int k = 2; k <= n; ++k)
    {
        // The product is two coefficients longer than previous, so nothing is trimmed: for k = 2,
        // (0, 0, 2) - (1) gives (-1, 0, 2).
        Polynomial next = twoT * current - previous;
        previous = std::move(current);
        current = std::move(next);
    }
    return current;
}

}  // namespace QmNumerics
