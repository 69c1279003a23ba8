#include "dsp/chebyshev/Biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Iir {

std::complex<double> Biquad::response(double normalisedFrequency) const
{
    const double w = 2.0 * std::numbers::pi * normalisedFrequency;
    const std::complex<double> z1 = std::polar(1.0, -w);  // z^-1 on the unit circle
    const std::complex<double> z2 = std::polar(1.0, -2.0 * w);
    const std::complex<double> num = b0_ + b1_ * z1 + b2_ * z2;
    const std::complex<double> den = 1.0 + a1_ * z1 + a2_ * z2;
    return num / den;
}

double Biquad::maxPoleRadius() const
{
    // Roots of z^2 + a1 z + a2.
    const double disc = a1_ * a1_ - 4.0 * a2_;
    if (disc < 0.0)
        return std::sqrt(a2_);  // complex pair: |z|^2 = a2
    const double s = std::sqrt(disc);
    return std::max(std::abs((-a1_ + s) * 0.5), std::abs((-a1_ - s) * 0.5));
}

}  // namespace Iir
