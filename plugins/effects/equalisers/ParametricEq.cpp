/*
 * Designs peaking second-order sections and manages an equaliser made of two cuts, two shelves and
 * two such peaking bands. Rate changes and resets are passed to all six stages, and the overall
 * response is the product of theirs.
 */
#include "plugins/effects/equalisers/ParametricEq.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vorn {

namespace {

// Highest centre frequency, as a fraction of the rate: just below Nyquist.
constexpr double kHighestCentre = 0.4999;

}  // namespace

// The stored frequency and bandwidth keep the requested values; only the coefficients use the
// limited centre. Dividing by a0 makes the leading feedback coefficient 1, which Magnitude relies
// on. At 0 dB a is 1, so the b and a coefficients match and the response is flat. The history is
// left untouched.
void PeakingSection::Design(double sampleRate, double frequency, double gainDb, double q)
{
    sampleRate_ = sampleRate;
    frequency_ = frequency;
    gainDb_ = gainDb;
    bandwidth_ = frequency / q;
    const double f = std::min(frequency, kHighestCentre * sampleRate);
    const double a = std::exp(gainDb * 0.025 * std::numbers::ln10);  // 10^(G/40)
    const double w0 = 2.0 * std::numbers::pi * f / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    b0_ = (1.0 + alpha * a) / a0;
    b1_ = -2.0 * std::cos(w0) / a0;
    b2_ = (1.0 - alpha * a) / a0;
    a1_ = -2.0 * std::cos(w0) / a0;
    a2_ = (1.0 - alpha / a) / a0;
}

// Evaluates the transfer function on the unit circle and returns a linear factor, not dB.
double PeakingSection::Magnitude(double frequency) const
{
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate_;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = std::polar(1.0, -2.0 * w);
    return std::abs((b0_ + b1_ * z1 + b2_ * z2) / (1.0 + a1_ * z1 + a2_ * z2));
}

void PeakingSection::Reset()
{
    for (History& h : history_)
        h = History{};
}

// Only the cuts are switched off here.
ParametricEq::ParametricEq()
{
    lowCut.Disable();
    highCut.Disable();
}

void ParametricEq::SetSampleRate(double rate)
{
    sampleRate_ = rate;
    const auto r = static_cast<float>(rate);
    lowCut.SetSampleRate(r);
    highCut.SetSampleRate(r);
    lowShelf.SetSampleRate(r);
    highShelf.SetSampleRate(r);
    band1.SetSampleRate(rate);
    band2.SetSampleRate(rate);
}

double ParametricEq::GetFrequencyResponse(double frequency) const
{
    const auto f = static_cast<float>(frequency);
    return lowCut.GetFrequencyResponse(f) * highCut.GetFrequencyResponse(f) * lowShelf.GetFrequencyResponse(f) *
           highShelf.GetFrequencyResponse(f) * band1.Magnitude(frequency) * band2.Magnitude(frequency);
}

void ParametricEq::Reset()
{
    lowCut.Reset();
    highCut.Reset();
    lowShelf.Reset();
    highShelf.Reset();
    band1.Reset();
    band2.Reset();
}

}  // namespace vorn
