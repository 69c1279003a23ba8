/*
 * Turns an analogue prototype into a digital filter of the same number of coefficients. Initialize
 * sizes all storage, after which the sample rate and prototype must be in place before
 * SetCutoffFrequency, since the transform reads both and writes the coefficients that Tick runs
 * on. Until a design, a copied set or Disable supplies coefficients they are all zero, and the
 * output is silent.
 */
#include "dsp/AudioFilter.h"

#include "dsp/FilterFrequency.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace vorn {

// The length is read before the denominator is moved from, because n is declared ahead of a.
FilterCoefficients::FilterCoefficients(std::vector<double> denominator, std::vector<double> numerator)
    : n(denominator.size()), a(std::move(denominator)), b(std::move(numerator))
{
    // Pads a shorter numerator with zeros and cuts a longer one, so both arrays hold n values.
    b.resize(n, 0.0);
}

void AudioFilter::Initialize(std::size_t n)
{
    order_ = n;
    prototype_ = FilterCoefficients(n);
    coefficients_ = FilterCoefficients(n);
    transform_.assign(n * n, 0.0);
    x_.assign(n, 0.0);
    y_.assign(n, 0.0);
}

void AudioFilter::SetCoefficients(const FilterCoefficients& coefficients)
{
    // Tick indexes both arrays up to order_ unchecked, so a mismatch is refused before anything is
    // overwritten.
    if (coefficients.a.size() != order_ || coefficients.b.size() != order_)
        throw std::invalid_argument("The filter coefficients do not match the filter's size.");
    coefficients_.Copy(coefficients);
}

void AudioFilter::Reset()
{
    std::fill(x_.begin(), x_.end(), 0.0);
    std::fill(y_.begin(), y_.end(), 0.0);
}

void AudioFilter::Disable()
{
    std::fill(coefficients_.a.begin(), coefficients_.a.end(), 0.0);
    std::fill(coefficients_.b.begin(), coefficients_.b.end(), 0.0);
    if (!coefficients_.a.empty())
    {
        coefficients_.a[0] = 1.0;
        coefficients_.b[0] = 1.0;
    }
}

void AudioFilter::SetCutoffFrequency(float frequency)
{
    cutoffFrequency_ = frequency;
    BilinearTransform(frequency, prototype_, &coefficients_);
}

// The prototype must not be *result: rows are written while later rows still read the prototype.
// For n = 2 at a quarter of the sample rate k is 1, so a = (1, 1), b = (1, 0) becomes (2, 0) and
// (1, 1), then (1, 0) and (0.5, 0.5) after scaling.
void AudioFilter::BilinearTransform(float frequency, const FilterCoefficients& prototype, FilterCoefficients* result)
{
    const std::size_t n = order_;
    if (n == 0 || prototype.a.size() != n || prototype.b.size() != n || result->a.size() != n || result->b.size() != n)
        return;

    // Column j is the polynomial (k (1 - z^-1))^j (1 + z^-1)^(n-1-j), built in place by
    // repeated multiplication with its factors.
    const double f = detail::InsideNyquist(frequency, samplePeriod_);
    const double k = 1.0 / std::tan(std::numbers::pi * f * samplePeriod_);
    double* m = transform_.data();
    for (std::size_t j = 0; j < n; ++j)
    {
        for (std::size_t i = 0; i < n; ++i)
            m[i * n + j] = (i == 0) ? 1.0 : 0.0;
        for (std::size_t factor = 0; factor + 1 < n; ++factor)
        {
            // Multiply by (k, -k) for the first j factors, by (1, 1) for the others.
            const bool differencing = factor < j;
            const double c0 = differencing ? k : 1.0;
            const double c1 = differencing ? -k : 1.0;
            // Runs downwards because each row needs the previous value of the row above; row 0 has
            // none and is scaled last.
            for (std::size_t i = factor + 1; i > 0; --i)
                m[i * n + j] = c0 * m[i * n + j] + c1 * m[(i - 1) * n + j];
            m[j] = c0 * m[j];
        }
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        double sa = 0.0;
        double sb = 0.0;
        for (std::size_t j = 0; j < n; ++j)
        {
            sa += m[i * n + j] * prototype.a[j];
            sb += m[i * n + j] * prototype.b[j];
        }
        result->a[i] = sa;
        result->b[i] = sb;
    }
    // Kept in a local because the first pass of the loop turns result->a[0] into 1.
    const double a0 = result->a[0];
    for (std::size_t i = 0; i < n; ++i)
    {
        result->a[i] /= a0;
        result->b[i] /= a0;
    }
}

double AudioFilter::GetFrequencyResponse(float frequency) const
{
    const double w = 2.0 * std::numbers::pi * static_cast<double>(frequency) * samplePeriod_;
    std::complex<double> num = 0.0;
    std::complex<double> den = 0.0;
    for (std::size_t i = 0; i < coefficients_.a.size(); ++i)
    {
        const std::complex<double> zi = std::polar(1.0, -w * static_cast<double>(i));
        num += coefficients_.b[i] * zi;
        den += coefficients_.a[i] * zi;
    }
    return std::abs(num) / std::abs(den);
}

}  // namespace vorn
