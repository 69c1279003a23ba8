// A small value type for polynomials with real coefficients, used when
// filter prototypes are built by hand. Every operation returns a new
// polynomial without trailing zero coefficients. It allocates, so it belongs
// to set-up code, never to the audio thread.
#pragma once

#include <initializer_list>
#include <vector>

namespace vorn {

class Polynomial
{
public:
    // The polynomial with no coefficients (the zero polynomial).
    static const Polynomial ZERO;
    // The constant 1.
    static const Polynomial ONE;

    Polynomial() = default;
    // Coefficient i belongs to x^i. The coefficients are taken as they are;
    // only the results of arithmetic are reduced.
    Polynomial(std::initializer_list<double> coefficients);
    explicit Polynomial(std::vector<double> coefficients);

    const std::vector<double>& Coefficients() const noexcept { return coefficients; }

    Polynomial operator+(const Polynomial& other) const;
    Polynomial operator-(const Polynomial& other) const;
    Polynomial operator*(const Polynomial& other) const;

private:
    std::vector<double> coefficients;
};

// Removes trailing coefficients that are zero or not a number.
void ReduceVector(std::vector<double>* coefficients);

}  // namespace vorn
