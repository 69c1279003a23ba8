/*
 * Derives gain and q from the dB setting, then either disables the filter or transforms a fresh
 * prototype into its digital coefficients.
 */
#include "dsp/PeakingFilter2.h"

#include <cmath>

#include "dsp/DbToGain.h"

namespace vorn {

void PeakingFilter2::Set(float frequency, float dB, float width)
{
    const double g = static_cast<double>(DbToGainOrZero(dB));
    const float twelfth = 0.083333336f;
    // With width 1, +6 dB gives 1 + 0.5 = 1.5 and -6 dB gives 0.5 + 0.5 = 1.
    const float q = dB > 0.0f ? width + dB * twelfth : width * 0.5f - dB * twelfth;
    frequency_ = frequency;
    cutoffFrequency_ = frequency;
    // Written negated so that a NaN q disables the filter too.
    if (!(q > 0.0f))
    {
        Disable();
        return;
    }
    const double qd = q;
    prototype_ = FilterCoefficients2{1.0, 1.0 / qd, 1.0, 1.0, g / qd, 1.0};
    BilinearTransform(frequency, prototype_, &coefficients_);
}

}  // namespace vorn
