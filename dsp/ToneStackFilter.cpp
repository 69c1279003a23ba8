/*
 * Turns three knob positions into digital third-order filter coefficients. Prototype builds the
 * analogue transfer function from the component products of the chosen model, and
 * BilinearTransform maps it to the current sample period. UpdateFilter runs both and stores the
 * results in the filter, so the sample period must be set first.
 */
#include "dsp/ToneStackFilter.h"

#include "dsp/FilterFrequency.h"

#include <cmath>
#include <numbers>

namespace QmNumerics {

namespace {

float Knob(float x)
{
    return std::fmax(0.0f, std::fmin(1.0f, x));  // NaN becomes 1
}

}  // namespace

vorn::FilterCoefficients3 ToneStackFilter::Prototype(AmpModel model, float bass, float mid, float treble)
{
    const ToneStackComponents& r = model == 0 ? bassmanComponents : jcmComponents;
    const double* k = r.k;
    // Bass pot taper: 0.09^(1 - bass) (model 0) or 0.01^(1 - bass), rounded to float.
    const double slope = model == 0 ? -2.4079456086518722 : -4.605170185988091;
    // At bass 0.5 this gives 0.3 for model 0 and 0.1 otherwise; at 1 it gives 1 for both. It never
    // reaches zero: bass 0 leaves 0.09 or 0.01.
    const double L = static_cast<float>(std::exp((1.0 - Knob(bass)) * slope));
    const double m = Knob(mid);
    const double t = Knob(treble);

    vorn::FilterCoefficients3 p;
    p.a0 = 1.0;
    p.a1 = k[0] + k[1] * m + k[2] * L;
    p.a2 = k[3] * m + k[4] * L * m + k[5] * m * m + k[6] * L + k[7];
    p.a3 = k[13] * (k[8] * L * m + k[9] * m * m + k[10] * m + k[11] * L + k[12]);
    // With no constant term in the numerator, the stack blocks DC at every knob setting.
    p.b0 = 0.0;
    p.b1 = k[14] * t + k[15] * m + k[16] * L + k[17];
    p.b2 = k[18] * t + k[19] * m * m + k[20] * m + k[21] * L + k[22] * L * m + k[23];
    p.b3 = k[30] * (k[24] * L * m + k[25] * m * m + k[26] * m + k[27] * t + k[28] * m * t + k[29] * L * t);
    return p;
}

void ToneStackFilter::UpdateFilter(AmpModel model, float bass, float mid, float treble)
{
    prototype_ = Prototype(model, bass, mid, treble);
    cutoffFrequency_ = kPrewarpFrequency;
    BilinearTransform(kPrewarpFrequency, prototype_, &coefficients_);
}

void ToneStackFilter::BilinearTransform(float frequency, const vorn::FilterCoefficients3& prototype,
                                        vorn::FilterCoefficients3* result) const
{
    const double f = vorn::detail::InsideNyquist(frequency, samplePeriod_);
    // The tangent has its pole at the Nyquist frequency, hence the limit on f above. For 300 Hz at
    // 48 kHz, k is about 95988, just under the unwarped 2 / T = 96000.
    const double k = 2.0 * std::numbers::pi * f / std::tan(std::numbers::pi * f * samplePeriod_);
    Transform(k, prototype, result);
}

}  // namespace QmNumerics
