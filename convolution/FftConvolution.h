// A single-threaded partitioned convolution in double precision: a direct
// head of at most 64 taps and a chain of FFT sections whose sizes double along
// the impulse (each as long as its offset), a delay line long enough for the
// last section, and a radix-2 plan per section size shared process-wide. No
// plug-in uses it; Process convolves with no latency.
//
// Processing: each input sample goes into the delay line; the output is the
// head's direct convolution plus, from every section, the sample of its last
// Update's result that belongs to this output; a section runs Update once
// every N samples, after the last output its result covers.
//
// Delay-line convention: Write moves `head` back by one and stores the sample
// there, so buffer[(head + d) & mask] is the sample written d writes ago.
//
// Section convention: for a section of N taps at impulse offset v, Update
// convolves the 2N samples that lie v - N to v + N - 1 writes back with the N
// taps h[v .. v+N) (N taps and N zeros in the 2N-point kernel). After it,
// sectionBuffer[N - u].real() (u = 1 .. N) is the section's contribution to
// the output u samples after the newest sample in the delay line, so one
// Update every N samples covers the next N outputs with no latency.
//
// Threads: construction [any]; a section's buffers belong to the one thread
// that runs its Update. Plans are read-only once built and may be shared.
#pragma once

#include <complex>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "convolution/FloatDelayLine.h"

namespace QmNumerics {

class FftConvolution
{
public:
    enum FftDirection : int
    {
        Forward = 1,
        Backward = -1,
    };

    // A radix-2 transform with the staged FFT's convention and scaling
    // (positive exponent Forward, 1/sqrt n both ways). A built plan holds no
    // working storage, so sections of one size, in one convolution or in
    // several, may run it at the same time.
    class FftPlan
    {
    public:
        // [any] The cached plan of n points, created on first request.
        // Throws std::invalid_argument unless n is a power of two from 1 to 2^30.
        static std::shared_ptr<FftPlan> GetCachedPlan(size_t n);

        // Rebuilds the tables for another size; the same size does nothing.
        // Throws std::invalid_argument as GetCachedPlan does.
        void SetSize(int size);

        // Transforms the plan's n points of `input` into `output` (at least n
        // elements; `input` may be `output`). The direction multiplies the
        // imaginary part of each pass's root.
        void Compute(const std::vector<std::complex<double>>& input, std::vector<std::complex<double>>& output,
                     FftDirection direction) const;

        int Size() const noexcept { return n; }

    private:
        std::vector<int> bitReverse;
        // Entry p (p >= 1) is (cos, sin) of pi / 2^(p-1); entry 0 is unused.
        std::vector<std::complex<double>> twiddles;
        double norm = 1.0;
        int log2N = 0;
        int n = -1;

        static std::map<size_t, std::shared_ptr<FftPlan>> planCache;
        static std::mutex cacheMutex;
    };

    using DelayLine = Implementation::DelayLine;

    struct Section
    {
        size_t size;                                       // N
        std::shared_ptr<FftPlan> plan;                     // 2N points
        std::vector<std::complex<double>> kernelSpectrum;  // 2N
        std::vector<std::complex<double>> sectionBuffer;   // 2N, the result of Update
        size_t delay;                                      // offset - N
        // The section's own staging of its 2N input samples (a buffer shared
        // through the plan would let two sections of one size race).
        std::vector<std::complex<double>> inputBuffer;

        // Samples written since the last Update (1 .. N once running).
        size_t elapsed = 0;

        Section(size_t size, size_t offset, const std::vector<float>& impulse);
        void Update(const DelayLine& delayLine);
    };

    explicit FftConvolution(const std::vector<float>& impulse);

    // [one thread] Writes one input sample and returns the convolution's
    // output for it: sum over j of impulse[j] * (the input j samples back).
    // Allocates nothing.
    double Process(float input);
    // The same for `frames` samples; output[i] belongs to input[i].
    void Process(const float* input, double* output, size_t frames);

    const DelayLine& GetDelayLine() const noexcept { return delayLine; }
    const std::vector<float>& DirectImpulse() const noexcept { return directImpulse; }
    size_t DirectSize() const noexcept { return directSize; }
    const std::vector<Section>& Sections() const noexcept { return sections; }
    std::vector<Section>& Sections() noexcept { return sections; }

private:
    DelayLine delayLine;
    std::vector<float> directImpulse;
    size_t directSize = 0;
    std::vector<Section> sections;
};

}  // namespace QmNumerics
