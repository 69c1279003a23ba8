// Sizes power-of-two ring buffers (delay lines, comb filter, looper rings).
#pragma once

namespace QmNumerics {

// [any] The smallest power of two not below n, for n = 1 ... 2^31. The 32-bit
// arithmetic wraps: 0 gives 0, and every n above 2^31 gives 0.
constexpr unsigned int NextPowerOfTwo(unsigned int n)
{
    unsigned int v = n - 1u;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1u;
}

}  // namespace QmNumerics
