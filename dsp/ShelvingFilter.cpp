#include "dsp/ShelvingFilter.h"

#include <cmath>

namespace vorn {

namespace {

// The float nearest ln(10) / 40: A = expf(dB x this), so A^2 is the shelf gain.
constexpr float kDbToAmplitudeExponent = 0.057564627f;
// 1 / Q for Q = 0.7.
constexpr double kInverseQ = 1.4285714285714286;

bool IsZeroDb(float dB)
{
    return !(dB < 0.0f) && !(dB > 0.0f);
}

}  // namespace

void ShelvingFilter::SetHighShelf(float dB, float frequency)
{
    if (IsZeroDb(dB))
    {
        Disable();
        return;
    }
    // The prototype divides by A; keep A well away from 0.
    const double a = std::exp(std::fmax(dB, -400.0f) * kDbToAmplitudeExponent);
    const double c = kInverseQ / std::sqrt(a);
    prototype_ = FilterCoefficients2{1.0, c, 1.0 / a, 1.0, a * c, a};
    DesignAt(frequency);
}

void ShelvingFilter::SetLowShelf(float dB, float frequency)
{
    if (IsZeroDb(dB))
    {
        Disable();
        return;
    }
    if (dB <= -400.0f)
    {
        // H(s) = 0. Its second-order transform would put a double pole on z = -1 that
        // lets the denormal offset grow without bound; a zero numerator over a = 1 is
        // the same response, with only the offset coming out.
        prototype_ = FilterCoefficients2{1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        shelfFrequency_ = frequency;
        cutoffFrequency_ = frequency;
        coefficients_ = FilterCoefficients2{1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        return;
    }
    const double a = std::exp(dB * kDbToAmplitudeExponent);
    const double c = kInverseQ * std::sqrt(a);
    prototype_ = FilterCoefficients2{1.0, c, a, a * a, a * c, a};
    DesignAt(frequency);
}

void ShelvingFilter::DesignAt(float frequency)
{
    shelfFrequency_ = frequency;
    AudioFilter2::SetCutoffFrequency(frequency);
}

}  // namespace vorn
