// Shared guard of the bilinear transforms: the design frequency must lie strictly
// between 0 and half the sample rate, or tan() turns the filter unstable.
#pragma once

#include <cmath>

namespace vorn::detail {

// Highest design frequency, as a fraction of the sample rate: just below Nyquist.
inline constexpr double kMaxDesignFraction = 0.4999;
// Lowest design frequency, as a fraction of the sample rate.
inline constexpr double kMinDesignFraction = 1e-7;

// [any] The frequency (Hz) brought inside [kMin, kMax] x rate; NaN becomes the minimum.
inline double InsideNyquist(double frequency, double samplePeriod)
{
    const double fraction = frequency * samplePeriod;
    if (fraction <= kMaxDesignFraction && fraction >= kMinDesignFraction)
        return frequency;
    return (fraction > kMaxDesignFraction ? kMaxDesignFraction : kMinDesignFraction) / samplePeriod;
}

}  // namespace vorn::detail
