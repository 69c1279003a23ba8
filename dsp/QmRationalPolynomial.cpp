#include "dsp/QmRationalPolynomial.h"

#include "dsp/QmLoadOrder.h"

namespace QmNumerics {

// Built after the polynomial constants, whose One they copy.
const RationalPolynomial RationalPolynomial::One VORN_QM_INIT(kLoadRationalPolynomials){1.0};
const RationalPolynomial RationalPolynomial::Zero VORN_QM_INIT(kLoadRationalPolynomials){0.0};

}  // namespace QmNumerics
