// Analogue second-order prototypes at unit cutoff (a0, a1, a2, b0, b1, b2 of
// H(s) = (b0 + b1 s + b2 s^2) / (a0 + a1 s + a2 s^2)), written once for every
// filter and plug-in that designs from them.
#pragma once

#include "dsp/AudioFilter2.h"

namespace vorn {

// Low-pass: -0.2 dB at DC and -2.96 dB at the cutoff (the amplifier chain's
// high cuts, the sag envelope, LowPassFilter).
inline constexpr FilterCoefficients2 kLowPassPrototype{
    0.8484582463996709, 1.156251050939778, 1.0, 0.8291449788086549, 0.0, 0.0};

// High-pass of its own (not a mirrored low-pass): -1.00 dB at the cutoff, -0.15
// dB towards high frequencies (the amplifier chain's low cuts).
inline constexpr FilterCoefficients2 kLowCutPrototype{1.102510328053848, 1.097734328563927, 1.0, 0.0, 0.0,
                                                      0.982613364180136};

// The prototype with s replaced by 1/s: a low-pass becomes the high-pass with
// the same response mirrored about the cutoff.
constexpr FilterCoefficients2 Mirrored(const FilterCoefficients2& p)
{
    return FilterCoefficients2{p.a2, p.a1, p.a0, p.b2, p.b1, p.b0};
}

}  // namespace vorn
