// The floating-point mode every plug-in's run executes in [audio].
//
// Flush-to-zero and denormals-are-zero (MXCSR bits 0x8040): a recursion that
// decays towards silence would otherwise spend its time on subnormal numbers,
// many times its normal cost per sample. The framework sets the mode around each
// run, so no plug-in can forget it, and gives the caller its own control word
// back afterwards (the host's other code may rely on subnormals).
#pragma once

#include <xmmintrin.h>

namespace vorn {

inline constexpr unsigned kFlushDenormalsBits = 0x8040;  // FTZ (bit 15) | DAZ (bit 6)

inline unsigned FloatingPointControlWord()
{
    return _mm_getcsr();
}

// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the
// whole control word it found (rounding mode and exception masks included).
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushDenormalsBits); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    unsigned saved_;
};

}  // namespace vorn
