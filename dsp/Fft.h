// A radix-2 complex FFT in double precision, scaled by 1/sqrt(n) in both
// directions so that a forward transform followed by a backward one returns
// the input. Used by the pitch detector for its FFT-based autocorrelation.
// The transforms are the staged FFT's (the shared plan of the size); this
// object adds its checks and keeps its own working data.
//
// Sign convention: `forward` computes X[k] = (1/sqrt n) sum x[t] e^(+2 pi i t k / n),
// `backward` the same with e^(-2 pi i t k / n).
//
// SetSize allocates (the shared plan, built once per size); Compute allocates
// nothing. One owner, one thread at a time.
#pragma once

#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/StagedFftPlan.h"

namespace QmNumerics {

class Fft
{
public:
    enum fft_dir
    {
        forward = 1,
        backward = -1,
    };

    // Takes the shared plan for transforms of n points; does nothing when n is
    // the current size. n must be a power of two from 2 to 2^32; anything
    // else throws std::invalid_argument and leaves the object as it was.
    void SetSize(uint64_t n);

    // Transforms `size` points of input into output, which must already hold
    // at least `size` elements (it is not resized). Input and output may be
    // the same vector. A direction of exactly `forward` uses e^(+...); any
    // other value e^(-...). Throws std::logic_error before the
    // first SetSize and std::invalid_argument for vectors shorter than size.
    void Compute(const std::vector<std::complex<double>>& input, std::vector<std::complex<double>>& output,
                 fft_dir direction);
    // The same for `size` real samples (imaginary parts 0).
    void Compute(const std::vector<float>& input, std::vector<std::complex<double>>& output, fft_dir direction);

    // The butterfly passes over data already in bit-reversed order.
    void ComputeInner(std::vector<std::complex<double>>& data, fft_dir direction);

    // Fills one twiddle table: entry s (1 .. log2n) is e^(i direction pi / 2^(s-1)).
    void CalculateTwiddleFactors(fft_dir direction, std::vector<std::complex<double>>& table) const;

    uint64_t Size() const noexcept { return size; }

private:
    Implementation::StagedFftPlan* plan = nullptr;
    Implementation::StagedFftPlan::InstanceData planData;
    uint64_t log2n = 0;
    // All bits set: no size yet.
    uint64_t size = std::numeric_limits<uint64_t>::max();

    void CheckVectors(size_t inputSize, size_t outputSize) const;
};

}  // namespace QmNumerics
