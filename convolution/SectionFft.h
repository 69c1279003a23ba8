// The convolution sections' transform: an n-point complex FFT in single
// precision on split arrays (real parts in one, imaginary parts in another),
// in radix-4 passes over vectors of eight lanes. The sections only multiply
// spectra point by point, so the forward transform leaves its result in
// bit-reversed order and the backward transform starts from that order: no
// pass only reorders.
//
// Forward: X[k] = sum over m of x[m] e^(+2 pi i m k / n), found at position
// BitReverse(k). Backward: x[m] = sum over k of X[k] e^(-2 pi i m k / n) from
// the bit-reversed spectrum, in natural order (n times the inverse; no
// scaling either way).
//
// Threads: Get [any] builds under a process-wide lock; a built transform is
// read-only, so any number of threads may run it at once on their own arrays.
// Forward and Backward allocate nothing.
#pragma once

#include <cstddef>
#include <vector>

namespace QmNumerics::Implementation {

class SectionFft
{
public:
    static constexpr size_t kSmallest = 16;
    static constexpr size_t kLargest = size_t{1} << 21;

    // [any] The shared transform of n points, built on first request. Throws
    // std::invalid_argument unless n is a power of two from kSmallest to kLargest.
    static const SectionFft& Get(size_t n);

    explicit SectionFft(size_t n);

    size_t Size() const noexcept { return n; }
    // The position of bin k in a forward transform's result.
    size_t BitReverse(size_t k) const noexcept;

    void Forward(float* re, float* im) const;
    void Backward(float* re, float* im) const;

private:
    // One radix-4 pass over groups of 4q points: e^(+2 pi i j t / 4q) for
    // t = 1, 2, 3 and j < q, real and imaginary parts.
    struct Radix4Pass
    {
        size_t quarter;  // q, a multiple of 8
        std::vector<float> w1r, w1i, w2r, w2i, w3r, w3i;
    };

    size_t n;
    int bits;
    std::vector<Radix4Pass> passes;  // largest groups first
    bool radix2Pass16;               // a radix-2 pass over groups of 16 follows them
};

}  // namespace QmNumerics::Implementation
