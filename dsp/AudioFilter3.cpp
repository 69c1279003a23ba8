/*
 * Turns a third-order analogue prototype into digital coefficients and evaluates their response. A
 * new cutoff is prewarped into a factor K, and the transform then substitutes K (1 - z^-1) / (1 +
 * z^-1) for s. A prototype must be set first: the all-zero default makes the divisor 0 and the
 * coefficients NaN.
 */
#include "dsp/AudioFilter3.h"

#include "dsp/FilterFrequency.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace vorn {

void AudioFilter3::SetCutoffFrequency(float frequency)
{
    cutoffFrequency_ = frequency;
    BilinearTransform(frequency, prototype_, &coefficients_);
}

void AudioFilter3::BilinearTransform(float frequency, const FilterCoefficients3& prototype,
                                     FilterCoefficients3* result) const
{
    const double f = detail::InsideNyquist(frequency, samplePeriod_);
    // A frequency of a quarter of the sample rate gives K = 1 / tan(pi / 4) = 1.
    Transform(1.0 / std::tan(std::numbers::pi * f * samplePeriod_), prototype, result);
}

void AudioFilter3::Transform(double k, const FilterCoefficients3& p, FilterCoefficients3* result)
{
    const double k2 = k * k;
    const double k3 = k2 * k;
    // Multiplying through by (1 + z^-1)^3 clears the fractions; the s^1 term, for example, becomes
    // K (1, 1, -1, -1) over the four powers. Dividing by d makes a0 exactly 1, so Tick can leave
    // it out.
    const double d = p.a0 + p.a1 * k + p.a2 * k2 + p.a3 * k3;
    FilterCoefficients3 r;
    r.a0 = 1.0;
    r.a1 = (3.0 * p.a0 + p.a1 * k - p.a2 * k2 - 3.0 * p.a3 * k3) / d;
    r.a2 = (3.0 * p.a0 - p.a1 * k - p.a2 * k2 + 3.0 * p.a3 * k3) / d;
    r.a3 = (p.a0 - p.a1 * k + p.a2 * k2 - p.a3 * k3) / d;
    r.b0 = (p.b0 + p.b1 * k + p.b2 * k2 + p.b3 * k3) / d;
    r.b1 = (3.0 * p.b0 + p.b1 * k - p.b2 * k2 - 3.0 * p.b3 * k3) / d;
    r.b2 = (3.0 * p.b0 - p.b1 * k - p.b2 * k2 + 3.0 * p.b3 * k3) / d;
    r.b3 = (p.b0 - p.b1 * k + p.b2 * k2 - p.b3 * k3) / d;
    *result = r;
}

void AudioFilter3::Disable()
{
    // Prototype and cutoff stay, so the next SetCutoffFrequency restores the filter.
    coefficients_ = FilterCoefficients3{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0};
}

void AudioFilter3::Reset()
{
    x1_ = x2_ = x3_ = 0.0;
    y1_ = y2_ = y3_ = 0.0;
}

double AudioFilter3::GetFrequencyResponse(float frequency) const
{
    const double w = 2.0 * std::numbers::pi * static_cast<double>(frequency) * samplePeriod_;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = std::polar(1.0, -2.0 * w);
    const std::complex<double> z3 = std::polar(1.0, -3.0 * w);
    const FilterCoefficients3& c = coefficients_;
    const std::complex<double> n = c.b0 + c.b1 * z1 + c.b2 * z2 + c.b3 * z3;
    const std::complex<double> d = c.a0 + c.a1 * z1 + c.a2 * z2 + c.a3 * z3;
    return std::abs(n / d);
}

}  // namespace vorn
