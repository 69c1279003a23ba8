// Guards against non-finite samples reaching the host. A plug-in whose block
// turned out NaN or infinite (from a bad input sample, or an overflow) outputs
// silence for that block instead. Allocates nothing.
#pragma once

#include <cstdint>
#include <cstring>

namespace vorn {

// [audio] True when every sample is a finite number. Tests the exponent bits
// (all ones for NaN and infinity) as integers, so the loop vectorises.
inline bool AllFinite(const float* x, std::uint32_t n)
{
    std::uint32_t bad = 0;
    for (std::uint32_t i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        bad |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}

// [audio] Zeroes the block when it holds a non-finite sample; true when it did.
inline bool SilenceIfNotFinite(float* x, std::uint32_t n)
{
    if (AllFinite(x, n))
        return false;
    std::memset(x, 0, sizeof(float) * n);
    return true;
}

// [audio] One mono block with recovery: `process()` runs unless the input holds a
// non-finite sample; when the input or the output does, the block goes out
// silent and `clear()` resets the DSP state, so the next block starts afresh
// instead of every later sample being NaN. Input and output may be one buffer.
// True when the block was silenced.
template <class Process, class Clear>
bool ProcessOrRecover(const float* in, float* out, std::uint32_t n, Process&& process, Clear&& clear)
{
    const bool finiteInput = AllFinite(in, n);
    if (finiteInput)
        process();
    if (finiteInput && AllFinite(out, n))
        return false;
    std::memset(out, 0, sizeof(float) * n);
    clear();
    return true;
}

}  // namespace vorn
