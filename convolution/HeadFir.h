// The audio thread's share of the convolution: the impulse's head as a plain
// FIR over the most recent input. Taps are stored in reverse and padded at the
// front with zeros to a multiple of kHeadFirTapBlock, so that the inner loop
// runs over whole vectors.
//
// The x86-64-v3 build fuses the multiply-adds (the two builds agree within the
// engine's tolerance, not bit for bit); within a build every output sample is
// summed in the same order whatever the block partition.
//
// Threads: [audio]; allocates nothing.
#pragma once

#include <cstddef>
#include <vector>

namespace QmNumerics::Implementation {

inline constexpr size_t kHeadFirTapBlock = 32;

// `reversedHead` (element i = impulse sample D - 1 - i) padded at the front
// with zeros to a multiple of kHeadFirTapBlock; empty for D = 0.
std::vector<float> PaddedHeadTaps(const std::vector<float>& reversedHead);

// out[j] = sum over i < tapCount of taps[i] * history[j + i], for j < frames.
// `history` holds tapCount - 1 + frames samples, oldest first; tapCount is a
// multiple of kHeadFirTapBlock (0: every output is 0).
void HeadFir(const float* taps, size_t tapCount, const float* history, size_t frames, float* out);

}  // namespace QmNumerics::Implementation
