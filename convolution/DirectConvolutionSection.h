// One FFT section of the balanced convolution: a slice of N impulse taps,
// convolved by overlap-save with 2N-point transforms in single precision.
// Each call of Execute takes the next N input samples from the input ring and
// appends N output samples to the section's queue: output n of the block at
// input position p is sum over j < N of slice[j] * x[p + n - j], the slice's
// share of the output at input time p + n (the slice's offset in the impulse
// is the queue's pre-roll, see BalancedConvolution).
//
// Each channel's 2N real points run as one N-point complex transform. The
// two channels of a stereo section are transformed apart rather than as the
// real and imaginary parts of one 2N-point transform: that costs the same, and
// keeps each channel's output free of the other's rounding (a silent channel
// stays exactly silent, which hosts that run in place and feed an output back
// rely on). The slices' spectra are computed in double and kept in the
// transform's bit-reversed order, so the section multiplies them in place
// without reordering.
//
// Threads: built on [instantiation]; afterwards used only by the one section
// thread that owns it, with that thread's scratch storage. Execute allocates
// nothing and sets the calling thread to flush denormals to zero (and leaves
// it so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convolution/AudioThreadToBackgroundQueue.h"
#include "convolution/LocklessQueue.h"
#include "convolution/SectionFft.h"
#include "convolution/SectionPlanner.h"

namespace QmNumerics::Implementation {

// Working storage one section thread lends to its sections in turn: the
// transform's N points, and in a two-channel section the left channel's N
// outputs while the right one is convolved. The right channel's (or the only
// channel's) outputs end in `im`.
struct SectionScratch
{
    std::vector<float> re;
    std::vector<float> im;
    std::vector<float> left;

    // Room for a section of `size` taps (of two channels when `stereo`).
    void Reserve(size_t size, bool stereo);
};

class DirectConvolutionSection
{
public:
    // The slice is impulse[sampleOffset .. sampleOffset + size) (zeros past
    // the impulse's end); `impulseRight` null for a one-channel section.
    DirectConvolutionSection(const SectionPlan& plan, const std::vector<float>& impulse,
                             const std::vector<float>* impulseRight);

    DirectConvolutionSection(const DirectConvolutionSection&) = delete;
    DirectConvolutionSection& operator=(const DirectConvolutionSection&) = delete;

    // [section thread] One block: reads input [inputPosition - N,
    // inputPosition + N) (waiting until it is published; the first N samples
    // are the previous block, which the ring still holds), convolves and
    // appends N samples
    // (both channels in a stereo section) to `output`. `scratch` has room for
    // this section (SectionScratch::Reserve).
    void Execute(AudioThreadToBackgroundQueue& input, int64_t inputPosition, LocklessQueue& output,
                 SectionScratch& scratch);

    size_t Size() const noexcept { return size; }
    bool IsStereo() const noexcept { return stereo; }
    const SectionPlan& Plan() const noexcept { return plan; }

private:
    // One channel's window of 2N samples, read split into `re` (even
    // samples) and `im` (odd ones), becomes its N outputs in out[0 .. N);
    // `out` may be `im`.
    void ConvolveChannel(float* re, float* im, const float* hr, const float* hi, float* out) const;
    void Convolve(float* re, float* im, const float* hr, const float* hi) const;

    bool stereo;
    SectionPlan plan;
    size_t size;  // N
    const SectionFft* fft;
    // e^(+2 pi i k / 2N) at the position of bin k, shared by every section
    // of this size.
    const std::vector<float>* twiddleRe = nullptr;
    const std::vector<float>* twiddleIm = nullptr;
    // The slices' spectra over 2N points (taps in the second half, so that
    // the first N points of a block's result are free of wrap-around), scaled
    // by the transforms' gain: bin k at k's position in the N-point
    // transform, bin N last; the right channel's empty in a one-channel
    // section.
    std::vector<float> spectrumRe;
    std::vector<float> spectrumIm;
    std::vector<float> spectrumRightRe;
    std::vector<float> spectrumRightIm;
};

// Flush denormal results to zero and treat denormal inputs as zero on the
// calling thread (FTZ and DAZ); not restored.
void SetDenormalsToZero();

}  // namespace QmNumerics::Implementation
