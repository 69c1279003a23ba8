/*
 * Second-order counterpart with the transform written out in closed form, so a design needs no
 * matrix. The rate and prototype feed SetCutoffFrequency, which replaces the coefficients while
 * the histories carry on; only Reset clears those.
 */
#include "dsp/AudioFilter2.h"

#include "dsp/FilterFrequency.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace vorn {

void AudioFilter2::SetCutoffFrequency(float frequency)
{
    cutoffFrequency_ = frequency;
    BilinearTransform(frequency, prototype_, &coefficients_);
}

// Substitutes s and multiplies through by (1 + z^-1)^2, which leaves d as the constant term of the
// denominator. With k = 1, a = (1, 1.414, 1) and b = (1, 0, 0), d is 3.414, b is about (0.293,
// 0.586, 0.293), a1 is 0 and a2 about 0.172.
void AudioFilter2::BilinearTransform(float frequency, const FilterCoefficients2& p, FilterCoefficients2* result) const
{
    const double f = detail::InsideNyquist(frequency, samplePeriod_);
    const double k = 1.0 / std::tan(std::numbers::pi * f * samplePeriod_);
    const double k2 = k * k;
    const double d = p.a0 + p.a1 * k + p.a2 * k2;
    // Built in a local, so result may point at the prototype itself.
    FilterCoefficients2 r;
    r.a0 = 1.0;
    r.a1 = 2.0 * (p.a0 - p.a2 * k2) / d;
    r.a2 = (p.a0 - p.a1 * k + p.a2 * k2) / d;
    r.b0 = (p.b0 + p.b1 * k + p.b2 * k2) / d;
    r.b1 = 2.0 * (p.b0 - p.b2 * k2) / d;
    r.b2 = (p.b0 - p.b1 * k + p.b2 * k2) / d;
    *result = r;
}

void AudioFilter2::Disable()
{
    coefficients_ = FilterCoefficients2{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
}

void AudioFilter2::Reset()
{
    for (History& h : history_)
        h = History{};
}

double AudioFilter2::GetFrequencyResponse(float frequency) const
{
    const double w = 2.0 * std::numbers::pi * static_cast<double>(frequency) * samplePeriod_;
    const double c1 = std::cos(w);
    const double s1 = std::sin(w);
    const double c2 = std::cos(2.0 * w);
    const double s2 = std::sin(2.0 * w);
    const FilterCoefficients2& c = coefficients_;
    const std::complex<double> n(c.b0 + c.b1 * c1 + c.b2 * c2, -(c.b1 * s1 + c.b2 * s2));
    const std::complex<double> d(c.a0 + c.a1 * c1 + c.a2 * c2, -(c.a1 * s1 + c.a2 * s2));
    return std::abs(n / d);
}

}  // namespace vorn
