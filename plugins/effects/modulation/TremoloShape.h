// The tremolo's gain curve over its LFO: g(u) for u from 0 (the LFO's low
// point) to 1 (its high point), an arctangent scaled so that g(0) = 1e-9 and
// g(1) = 1 + 1e-9. Shape 0 makes it nearly a straight line (the tremolo follows
// the sine), shape 1 a steep step around u = 1/3 (nearly a square wave, quiet
// for about two fifths of each cycle). Allocates nothing.
#pragma once

#include <cmath>
#include <cstddef>

#include "dsp/BlockAtan.h"

namespace vorn {

class TremoloShape
{
public:
    TremoloShape() { Set(0.0f); }

    // [audio] Shape from 0 (sine) to 1 (square). The steepness 2 pi x
    // 10^((70 v - 50) / 20) runs from about 0.02 to 63.
    void Set(float shape)
    {
        const float steepness = std::pow(10.0f, (70.0f * shape - 50.0f) / 20.0f);
        const double k = 2.0 * M_PI * static_cast<double>(steepness);
        k1_ = 1.5 * k;
        k0_ = -0.5 * k;
        scale_ = 1.0 / (std::atan(k) - std::atan(-0.5 * k));
        offset_ = 1.0 - scale_ * std::atan(k);
    }

    // [audio] The gain at LFO position u in [0, 1].
    double Gain(double u) const { return scale_ * std::atan(k1_ * u + k0_) + offset_ + 1e-9; }
    // [audio] g[i] = Gain(u[i]) for i < n, the arctangents four at a time
    // (equal to Gain's within a few units in the last place).
    void Gains(const double* u, double* g, std::size_t n) const
    {
        for (std::size_t i = 0; i < n; ++i)
            g[i] = k1_ * u[i] + k0_;
        AtanBlock(g, g, n);
        for (std::size_t i = 0; i < n; ++i)
            g[i] = scale_ * g[i] + offset_ + 1e-9;
    }

    double K1() const { return k1_; }
    double K0() const { return k0_; }
    double Scale() const { return scale_; }
    double Offset() const { return offset_; }

private:
    double k1_ = 0.0;
    double k0_ = 0.0;
    double scale_ = 0.0;
    double offset_ = 0.0;
};

}  // namespace vorn
