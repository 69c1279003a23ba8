// Chebyshev type I low-pass with room for order 20 (ten sections, every sample runs
// through all of them), designed for the lowest order that meets a stop-band level.
// Used for oversampling, reconstruction and anti-alias filtering.
#pragma once

#include "dsp/chebyshev/ChebyshevI.h"

namespace vorn {

class ChebyshevDownsamplingFilter : public Iir::ChebyshevI::LowPass<20>
{
public:
    // Highest cutoff a design uses, as a fraction of the sample rate. A cutoff at or
    // above it (a reconstruction filter asked for 20 kHz at a 32 kHz host rate) is
    // brought down to it rather than refused.
    static constexpr double kMaxCutoffFraction = 0.49;

    // [instantiation] For order 2, 3, ..., 19: a Chebyshev type I low-pass at
    // cutoffHz / sampleRate with rippleDb of pass-band ripple; the first order whose
    // level at stopHz, 10 log10 |H|^2, is below stopDb is kept and that level returned
    // (-infinity when stopHz falls on the zeros at Nyquist). A stop frequency above
    // Nyquist is evaluated at Nyquist. Throws std::invalid_argument
    // ("Downsampling filter design failed.") when no order qualifies (the order-19
    // design is then left in place) or the arguments are not usable.
    double Design(double sampleRate, double rippleDb, double cutoffHz, double stopDb, double stopHz);
};

}  // namespace vorn
