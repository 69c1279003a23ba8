/*
 * Adds, subtracts and multiplies real polynomials held as coefficient vectors. Each arithmetic
 * result goes through ReduceVector before it is wrapped, so it either ends in a nonzero
 * coefficient or is empty.
 */
#include "dsp/Polynomial.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorn {

const Polynomial Polynomial::ZERO{};
const Polynomial Polynomial::ONE{1.0};

Polynomial::Polynomial(std::initializer_list<double> coefficients) : coefficients(coefficients) {}

Polynomial::Polynomial(std::vector<double> coefficients) : coefficients(std::move(coefficients)) {}

// Only the tail is cut: (1, 0, NaN) becomes (1), while a zero or NaN below a kept coefficient
// stays. An infinite tail stops the loop.
void ReduceVector(std::vector<double>* coefficients)
{
    // "Neither less nor greater than 0" drops NaN as well as zero.
    while (!coefficients->empty())
    {
        const double c = coefficients->back();
        if (c < 0.0 || c > 0.0)
            break;
        coefficients->pop_back();
    }
}

namespace {

template <typename Op>
Polynomial Combine(const std::vector<double>& a, const std::vector<double>& b, Op op)
{
    std::vector<double> result(std::max(a.size(), b.size()), 0.0);
    for (size_t i = 0; i < result.size(); ++i)
    {
        // The shorter operand counts as zero-padded: (1, 2) - (1, 2, 3) gives (0, 0, -3).
        const double x = i < a.size() ? a[i] : 0.0;
        const double y = i < b.size() ? b[i] : 0.0;
        result[i] = op(x, y);
    }
    ReduceVector(&result);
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
    // One slot more than the product needs; it stays 0 and is trimmed below. (1, 1) * (1, 1) fills
    // 1, 2, 1, 0 and returns (1, 2, 1).
    std::vector<double> result(a.size() + b.size(), 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            result[i + j] = std::fma(a[i], b[j], result[i + j]);
    ReduceVector(&result);
    return Polynomial(std::move(result));
}

}  // namespace vorn
