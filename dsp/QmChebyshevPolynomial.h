// Chebyshev polynomials of the first kind, T_n(t) = cos(n arccos t), in power
// basis.
#pragma once

#include "dsp/QmPolynomial.h"

namespace QmNumerics {

class ChebyshevPolynomial
{
public:
    // (1) and (0, 1), built at library load before Polynomial::One.
    static const Polynomial T0;
    static const Polynomial T1;

    // T_n by the recurrence T_k = 2t T_(k-1) - T_(k-2), for n >= 0; a
    // negative n throws std::invalid_argument.
    static Polynomial Tn(int n);
};

}  // namespace QmNumerics
