// Polynomials of the numerics library: double coefficients, lowest order
// first (c0 + c1*t + c2*t^2 + ...). Used to build piecewise approximations
// ahead of time; only Evaluate runs on the audio thread (it never allocates).
//
// These rules differ on purpose from vorn::Polynomial: Zero has one
// coefficient, and sums of different lengths are not shortened.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace QmNumerics {

class Polynomial
{
public:
    // (1) and (0). Built at library load before any object that copies them.
    static const Polynomial One;
    static const Polynomial Zero;

    Polynomial() = default;
    Polynomial(std::initializer_list<double> coefficients) : coefficients(coefficients) {}
    explicit Polynomial(std::vector<double> coefficients) : coefficients(std::move(coefficients)) {}

    size_t size() const noexcept { return coefficients.size(); }
    bool empty() const noexcept { return coefficients.empty(); }
    double operator[](size_t i) const noexcept { return coefficients[i]; }
    const std::vector<double>& Coefficients() const noexcept { return coefficients; }

    // A plain power sum with a running power (not Horner's scheme), so that
    // tables built elsewhere evaluate to the same bits. Empty gives 0.
    double Evaluate(double t) const noexcept
    {
        const size_t n = coefficients.size();
        if (n == 0)
            return 0.0;
        const double* c = coefficients.data();
        double sum = c[0];
        double power = t;
        for (size_t i = 1; i < n; ++i)
        {
            sum += c[i] * power;
            power *= t;
        }
        return sum;
    }

    // Different lengths: the shorter counts as zero-padded and the result has
    // the longer length. Equal lengths: the result is cut after its highest
    // coefficient that is not exactly zero (all zero gives the empty one).
    Polynomial operator+(const Polynomial& other) const;
    Polynomial operator-(const Polynomial& other) const;
    // The full product, la + lb - 1 coefficients; empty if either is empty.
    Polynomial operator*(const Polynomial& other) const;
    // Every coefficient times s; a copy of Zero when s is 0 or not a number.
    Polynomial operator*(double s) const;
    // d/dt: Zero for the empty polynomial, empty for a constant.
    Polynomial Derivative() const;

    bool operator==(const Polynomial& other) const = default;

private:
    std::vector<double> coefficients;
};

}  // namespace QmNumerics
