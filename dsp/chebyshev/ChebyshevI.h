// Chebyshev type I low-pass and high-pass designs as cascades of second-order
// sections (bilinear transform, prewarped at the cutoff).
//
// Design, for order n and pass-band ripple r dB:
//   eps = sqrt(10^(r/10) - 1), v0 = asinh(1/eps) / n;
//   analogue poles -sinh(v0) cos(k pi / 2n) +- j cosh(v0) sin(k pi / 2n), k = 2i + 1 - n,
//   one conjugate pair per section (section 0 holds the pair nearest the j axis),
//   plus the real pole -sinh(v0) in the last section when n is odd; all zeros at infinity.
// Low-pass: z = (1 + f s) / (1 - f s) with f = tan(pi fc), zeros at z = -1.
// High-pass: z = -(1 + f s) / (1 - f s) with f = 1 / tan(pi fc), zeros at z = +1.
// Gain: odd n is 1 at DC (low-pass) or at Nyquist (high-pass); even n is 10^(-r/20)
// there, so the pass band peaks at 0 dB. The gain factor goes into section 0.
// A new design keeps the sections' state (owners redesign without clicks).
#pragma once

#include "dsp/chebyshev/Cascade.h"

#include <cstdint>

namespace Iir::ChebyshevI {

class LowPassBase : public Cascade
{
public:
    // [any] order 1 to twice the filter's sections; normalisedCutoff = cutoff / sample rate,
    // strictly between 0 and 0.5; rippleDb > 0. Throws std::invalid_argument otherwise,
    // leaving the previous design in place.
    void setup(int order, double normalisedCutoff, double rippleDb);
    // A sample rate in the order's place is a mistake, not a conversion.
    void setup(double, double, double) = delete;

protected:
    explicit LowPassBase(int maxStages) : Cascade(maxStages) {}
};

class HighPassBase : public Cascade
{
public:
    // [any] As LowPassBase::setup, for the mirror-image high-pass.
    void setup(int order, double normalisedCutoff, double rippleDb);
    void setup(double, double, double) = delete;

protected:
    explicit HighPassBase(int maxStages) : Cascade(maxStages) {}
};

// A low-pass or high-pass design (Base) with room for orders up to MaxOrder:
// (MaxOrder + 1) / 2 sections.
template <class Base, int MaxOrder>
class Sized : public Base
{
    static_assert(MaxOrder >= 1 && MaxOrder <= 2 * kMaxStages, "order 1 to 20");

public:
    static constexpr int kStages = (MaxOrder + 1) / 2;

    Sized() : Base(kStages) {}

    // [audio] Cascade::filter with the loop bound known at compile time.
    double filter(double x)
    {
        for (int i = 0; i < kStages; ++i)
        {
            if (i == this->numStages_)
                break;
            x = this->states_[i].process(x, this->stages_[i]);
        }
        return x;
    }

    // [audio] filter() for `count` samples in place: the same numbers, a
    // section at a time over all of them, its state held in locals meanwhile.
    void filter(double* samples, std::uint32_t count)
    {
        for (int i = 0; i < kStages; ++i)
        {
            if (i == this->numStages_)
                break;
            Iir::DirectFormII state = this->states_[i];
            const Iir::Biquad section = this->stages_[i];
            for (std::uint32_t n = 0; n < count; ++n)
                samples[n] = state.process(samples[n], section);
            this->states_[i] = state;
        }
    }
};

template <int MaxOrder>
using LowPass = Sized<LowPassBase, MaxOrder>;
template <int MaxOrder>
using HighPass = Sized<HighPassBase, MaxOrder>;

}  // namespace Iir::ChebyshevI
