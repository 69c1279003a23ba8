// A high-pass near 10 Hz that ends a chain which must emit no DC: a second-order
// Butterworth (bilinear transform, prewarped at the cutoff), in double, like
// the low-frequency roll-off of an output transformer. The power stage ends with
// it: asymmetric clipping of a decaying note leaves an offset that follows the
// note's envelope, which this removes at 12 dB per octave below the cutoff.
// Audio thread only after SetSampleRate; allocates nothing.
#pragma once

#include <cmath>
#include <numbers>

namespace vorn {

class DcBlocker
{
public:
    static constexpr double kCutoffHz = 10.0;

    // [instantiation] Designs for the rate; the state stays.
    void SetSampleRate(double rate, double cutoffHz = kCutoffHz)
    {
        const double k = std::tan(std::numbers::pi * cutoffHz / rate);
        const double q = std::numbers::sqrt2;  // 1 / Q for a Butterworth pair
        const double norm = 1.0 / (1.0 + q * k + k * k);
        b0_ = norm;
        a1_ = 2.0 * (k * k - 1.0) * norm;
        a2_ = (1.0 - q * k + k * k) * norm;
    }

    // [audio] Clears the state.
    void Reset()
    {
        s1_ = 0.0;
        s2_ = 0.0;
    }

    // [audio] One sample (transposed direct form II; b1 = -2 b0, b2 = b0).
    double Tick(double x)
    {
        const double y = b0_ * x + s1_;
        s1_ = -2.0 * b0_ * x - a1_ * y + s2_;
        s2_ = b0_ * x - a2_ * y;
        return y;
    }

    // [any] |H(e^jw)| at `frequency` Hz for `rate`.
    double GetFrequencyResponse(double frequency, double rate) const
    {
        const double w = 2.0 * std::numbers::pi * frequency / rate;
        const double cr = 1.0 - 2.0 * std::cos(w) + std::cos(2.0 * w), ci = 2.0 * std::sin(w) - std::sin(2.0 * w);
        const double dr = 1.0 + a1_ * std::cos(w) + a2_ * std::cos(2.0 * w);
        const double di = -a1_ * std::sin(w) - a2_ * std::sin(2.0 * w);
        return b0_ * std::sqrt((cr * cr + ci * ci) / (dr * dr + di * di));
    }

    // [any] Calls visit(value) for each value carried from sample to sample.
    template <class Visit>
    void VisitState(Visit&& visit) const
    {
        visit(s1_);
        visit(s2_);
    }

private:
    double b0_ = 1.0;
    double a1_ = 0.0;
    double a2_ = 0.0;
    double s1_ = 0.0;
    double s2_ = 0.0;
};

}  // namespace vorn
