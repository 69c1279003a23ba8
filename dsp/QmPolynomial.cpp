/*
 * Arithmetic on coefficient vectors for the numerics library, where the length of a result is part
 * of its value because equality compares the vectors. Sums trim only when both operands have the
 * same length; products, scaling and derivatives do not trim at all.
 */
#include "dsp/QmPolynomial.h"

#include <algorithm>
#include <cmath>

#include "dsp/QmLoadOrder.h"

namespace QmNumerics {

// Load order: after the Chebyshev constants, before the rational ones.
const Polynomial Polynomial::One VORN_QM_INIT(kLoadPolynomials){1.0};
const Polynomial Polynomial::Zero VORN_QM_INIT(kLoadPolynomials){0.0};

namespace {

template <typename Op>
Polynomial Combine(const std::vector<double>& a, const std::vector<double>& b, Op op)
{
    std::vector<double> result(std::max(a.size(), b.size()), 0.0);
    for (size_t i = 0; i < result.size(); ++i)
    {
        const double x = i < a.size() ? a[i] : 0.0;
        const double y = i < b.size() ? b[i] : 0.0;
        result[i] = op(x, y);
    }
    // Equal lengths: (1, 2) - (0, 2) gives (1). Unequal lengths keep their zeros: (1, 0) + (1)
    // gives (2, 0).
    if (a.size() == b.size())
    {
        // Only exact zeros are cut; a NaN coefficient stays.
        while (!result.empty() && result.back() == 0.0)
            result.pop_back();
    }
    return Polynomial(std::move(result));
}

}  // namespace

Polynomial Polynomial::operator+(const Polynomial& other) const
{
    return Combine(coefficients, other.coefficients, [](double x, double y) { return x + y; });
}

Polynomial Polynomial::operator-(const Polynomial& other) const
{
    return Combine(coefficients, other.coefficients, [](double x, double y) { return x - y; });
}

Polynomial Polynomial::operator*(const Polynomial& other) const
{
    const std::vector<double>& a = coefficients;
    const std::vector<double>& b = other.coefficients;
    // Without this exit two empty operands would make the unsigned size below wrap around.
    if (a.empty() || b.empty())
        return Polynomial();
    std::vector<double> result(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            result[i + j] += a[i] * b[j];
    return Polynomial(std::move(result));
}

Polynomial Polynomial::operator*(double s) const
{
    // Tested before scaling, so the result has one coefficient whatever the length of this
    // polynomial, and a NaN factor does not spread.
    if (s == 0.0 || std::isnan(s))
        return Zero;
    std::vector<double> result(coefficients);
    for (double& c : result)
        c *= s;
    return Polynomial(std::move(result));
}

Polynomial Polynomial::Derivative() const
{
    if (coefficients.empty())
        return Zero;
    // The empty case has returned above, so the subtraction cannot wrap. (3, 0, 4) gives (0, 8).
    std::vector<double> result(coefficients.size() - 1);
    for (size_t i = 1; i < coefficients.size(); ++i)
        result[i - 1] = static_cast<double>(i) * coefficients[i];
    return Polynomial(std::move(result));
}

}  // namespace QmNumerics
