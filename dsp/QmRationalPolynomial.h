// A quotient of two polynomials. No arithmetic is offered; the type and its
// two constants exist for the numerics library's users.
#pragma once

#include "dsp/QmPolynomial.h"

namespace QmNumerics {

class RationalPolynomial
{
public:
    // 1/1 and 0/1, built at library load after Polynomial::One.
    static const RationalPolynomial One;
    static const RationalPolynomial Zero;

    Polynomial numerator;
    Polynomial denominator;

    // value / 1.
    explicit RationalPolynomial(double value) : numerator{value}, denominator(Polynomial::One) {}
};

}  // namespace QmNumerics
