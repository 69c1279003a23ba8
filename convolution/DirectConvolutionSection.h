// One FFT section of the balanced convolution: a slice of N impulse taps,
// convolved by overlap-save with 2N-point transforms. Each call of Execute
// takes the next N input samples from the input ring and appends N output
// samples to the section's queue: output n of the block at input position p
// is sum over j < N of slice[j] * x[p + n - j], the slice's share of the
// output at input time p + n (the slice's offset in the impulse is the
// queue's pre-roll, see BalancedConvolution).
//
// Threads: built on [instantiation]; afterwards used only by the one section
// thread that owns it. Execute allocates nothing and sets the calling thread
// to flush denormals to zero (and leaves it so).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convolution/AudioThreadToBackgroundQueue.h"
#include "convolution/LocklessQueue.h"
#include "convolution/SectionPlanner.h"
#include "dsp/StagedFftPlan.h"

namespace QmNumerics::Implementation {

class DirectConvolutionSection
{
public:
    // The slice is impulse[sampleOffset .. sampleOffset + size) (zeros past
    // the impulse's end); `impulseRight` null for a one-channel section.
    DirectConvolutionSection(const SectionPlan& plan, const std::vector<float>& impulse,
                             const std::vector<float>* impulseRight);

    DirectConvolutionSection(const DirectConvolutionSection&) = delete;
    DirectConvolutionSection& operator=(const DirectConvolutionSection&) = delete;

    // [section thread] One block: reads input [inputPosition, inputPosition +
    // N) (waiting until it is published), convolves and appends N samples
    // (both channels in a stereo section) to `output`.
    void Execute(AudioThreadToBackgroundQueue& input, int64_t inputPosition, LocklessQueue& output);

    size_t Size() const noexcept { return size; }
    const SectionPlan& Plan() const noexcept { return plan; }

private:
    void ConvolveMono();
    void ConvolveStereo();

    bool stereo;
    SectionPlan plan;
    size_t size;  // N
    StagedFftPlan* fftPlan;
    // A one-channel section transforms its 2N real points as N complex ones
    // (even samples real, odd imaginary), half the work of a 2N-point transform.
    StagedFftPlan* halfPlan;
    StagedFftPlan::InstanceData fftInstanceData;
    // e^(+2 pi i k / 2N) for k = 0 .. N/2 (one-channel sections).
    std::vector<std::complex<double>> twiddles;
    // The unscaled transforms of the slices, which fill the second half of
    // their 2N points, so that element n < N of a block's result is free of
    // wrap-around.
    std::vector<std::complex<double>> impulseSpectrum;
    std::vector<std::complex<double>> impulseSpectrumRight;
    // The previous block in the first half, the current one in the second.
    std::vector<float> inputBuffer;
    std::vector<float> inputBufferRight;
    std::vector<std::complex<double>> workBuffer;
    std::vector<std::complex<double>> workBufferRight;
};

// Flush denormal results to zero and treat denormal inputs as zero on the
// calling thread (FTZ and DAZ); not restored.
void SetDenormalsToZero();

}  // namespace QmNumerics::Implementation
