/*
 * Computes a fourth-order analogue transfer function from the knob positions and hands it to the
 * base class to be made digital. The three-knob design reduces to the two-knob one by shifting
 * bass and treble, and carries the middle knob's level in the output gain. A design must run
 * before the analogue response is read, since the polynomials start at zero.
 */
#include "dsp/BaxandallToneStack.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "dsp/DbToGain.h"

namespace QmNumerics {

namespace {

// ln(100) rounded to float: the tapers are about 100^(x - 1).
constexpr double kTaperExponent = 4.605170249938965;

double Knob(double x)
{
    return std::fmax(0.0, std::fmin(1.0, x));  // NaN becomes 1
}

}  // namespace

// outputGain_ reads makeUpGain_, so makeUpGain_ must stay declared before it.
BaxandallToneStack::BaxandallToneStack()
    : makeUpGain_(vorn::DbToGain(static_cast<float>(kMakeUpGainDb))), outputGain_(makeUpGain_)
{}

BaxandallToneStack::BaxandallToneStack(double sampleRate) : BaxandallToneStack()
{
    InitTransform(sampleRate, 300.0, 300.0);
}

void BaxandallToneStack::Design(double bass, double treble)
{
    // Knob positions 0, 0.5 and 1 give tapers of about 0.01, 0.1 and 1.
    const double c = std::exp((Knob(bass) - 1.0) * kTaperExponent);
    const double d = std::exp((Knob(treble) - 1.0) * kTaperExponent);
    const double c2 = c * c;
    const double d2 = d * d;

    alpha_[0] = 9.34e10;
    alpha_[1] = 2.934e8 + 3.251e9 * c + 7.948e8 * d - 2.975e9 * c2;
    alpha_[2] = 234400 + 8.434e6 * c + 1.593e6 * d - 7.761e6 * c2 + 1.885e7 * c * d - 1.403e6 * d2 - 1.714e7 * c2 * d;
    alpha_[3] = 39.6 + 5667 * c + 335.3 * d - 5311 * c2 + 37452 * c * d - 335.3 * d2 - 34433 * c2 * d - 33269 * c * d2 +
                30250 * c2 * d2;
    alpha_[4] = 7.381 * (c2 * d2 + c * d - c2 * d - c * d2) + 0.8712 * (c - c2);

    // Index p holds the s^p coefficient. At DC only the bass taper counts: beta_[0] / alpha_[0] is
    // about 0.91 at c = 1 and 0.029 at c = 0.01.
    beta_[0] = 1.833e9 + 8.333e10 * c;
    beta_[1] = 4.794e8 * c + 1.558e7 * d - 3.083e8 * c2 + 7.083e8 * c * d;
    beta_[2] = 10010 + 844320 * c + 232280 * d - 754230 * c2 + 4.464e6 * c * d - 27500 * d2 - 2.808e6 * c2 * d -
               1.25e6 * c * d2;
    beta_[3] = 220.2 * c + 100.1 * d - 220.2 * c2 + 8310 * c * d - 60.6 * d2 - 7409 * c2 * d - 3294.5 * c * d2 +
               2750 * c2 * d2;
    beta_[4] = 2.202 * (c * d - c2 * d) + 1.331 * (c2 * d2 - c * d2);

    Transform(alpha_, beta_);
}

void BaxandallToneStack::Design(double bass, double mid, double treble)
{
    // With mid = 0.75 the gain is +7.5 dB, and bass and treble at 0.5 both become 0.25.
    const float g = static_cast<float>((2.0 * mid - 1.0) * 15.0);
    middleGain_ = static_cast<double>(vorn::DbToGainOrZero(g));
    outputGain_ = middleGain_ * makeUpGain_;
    Design(Knob(bass - mid + 0.5), Knob(treble - mid + 0.5));
}

double BaxandallToneStack::GetDesignFrequencyResponse(double frequency) const
{
    const std::complex<double> s(0.0, 2.0 * std::numbers::pi * frequency);
    std::complex<double> n = 0.0;
    std::complex<double> d = 0.0;
    // Horner's scheme from s^4 down, so no powers of s are formed.
    for (int p = 4; p >= 0; --p)
    {
        n = n * s + beta_[p];
        d = d * s + alpha_[p];
    }
    return std::abs(n / d) * outputGain_;
}

}  // namespace QmNumerics
