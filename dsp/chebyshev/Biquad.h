// One second-order section of an IIR cascade, with its direct-form-II state.
#pragma once

#include <complex>

namespace Iir {

// Coefficients normalised so that a0 = 1:
//   H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
// A default-constructed section is the identity.
class Biquad
{
public:
    Biquad() = default;

    // [any] a0 is taken as 1; the caller has divided through already.
    void setCoefficients(double a1, double a2, double b0, double b1, double b2)
    {
        a1_ = a1;
        a2_ = a2;
        b0_ = b0;
        b1_ = b1;
        b2_ = b2;
    }
    void setIdentity() { setCoefficients(0.0, 0.0, 1.0, 0.0, 0.0); }

    // [any] Multiplies the numerator by a constant (the overall gain of a cascade).
    void applyScale(double scale)
    {
        b0_ *= scale;
        b1_ *= scale;
        b2_ *= scale;
    }

    double getA0() const { return 1.0; }
    double getA1() const { return a1_; }
    double getA2() const { return a2_; }
    double getB0() const { return b0_; }
    double getB1() const { return b1_; }
    double getB2() const { return b2_; }

    // [any] Complex response at a frequency given as a fraction of the sample rate.
    std::complex<double> response(double normalisedFrequency) const;

    // [any] The larger magnitude of the two poles (roots of z^2 + a1 z + a2); below 1 means stable.
    double maxPoleRadius() const;

private:
    double a1_ = 0.0;
    double a2_ = 0.0;
    double b0_ = 1.0;
    double b1_ = 0.0;
    double b2_ = 0.0;
};

// Direct form II state of one section: v1, v2 are the two previous values of the
// internal node w. No offset against denormals is added here.
struct DirectFormII
{
    double v1 = 0.0;
    double v2 = 0.0;

    void reset()
    {
        v1 = 0.0;
        v2 = 0.0;
    }

    // [audio]
    double process(double x, const Biquad& s)
    {
        const double w = x - s.getA1() * v1 - s.getA2() * v2;
        const double y = s.getB0() * w + s.getB1() * v1 + s.getB2() * v2;
        v2 = v1;
        v1 = w;
        return y;
    }
};

}  // namespace Iir
