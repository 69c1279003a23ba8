// Block-processing filters for the three-band tone stack: a base for
// multichannel block processors that own their output buffers, a recursive
// linear filter with a history ring per channel (float histories and float
// partial sums, summed b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]),
// and three second-order designs from the well-known audio-equaliser
// formulas: low shelf, peaking band and high shelf. No stage works in place:
// each reads its input buffers and writes its own. Buffers grow only when a
// block is longer, or has more channels, than any prepared before; a change of
// channel count clears the histories. Single-threaded.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tonestack_dsp {

class DSP
{
public:
    DSP() = default;
    DSP(DSP&&) = default;
    DSP& operator=(DSP&&) = default;
    virtual ~DSP() = default;
    // Filters `numFrames` frames of each of `numChannels` input buffers;
    // returns the output buffers (owned here, valid until the next call).
    virtual float** Process(float** inputs, std::size_t numChannels, std::size_t numFrames) = 0;
    // Sizes the outputs for `numChannels` channels of `numFrames` frames.
    virtual void PrepareBuffers(std::size_t numChannels, std::size_t numFrames);
    virtual void _PrepareBuffers(std::size_t numChannels, std::size_t numFrames);

protected:
    float** _GetPointers();

    std::vector<std::vector<float>> mOutputs;
    std::unique_ptr<float*[]> mOutputPointers;
    std::size_t mOutputPointersSize = 0;
};

}  // namespace tonestack_dsp

namespace recursive_linear_filter {

// Frequency (Hz), gain (dB), quality and sample rate (Hz) of a biquad design.
struct BiquadParams
{
    BiquadParams(double frequency, double gainDb, double quality, double sampleRate)
        : mFrequency(frequency), mGainDb(gainDb), mQuality(quality), mSampleRate(sampleRate)
    {}
    double GetA() const;       // 10^(gain / 40)
    double GetOmega0() const;  // 2 pi frequency / sample rate
    double GetAlpha(double sinOmega0) const { return 0.5 * sinOmega0 / mQuality; }

    double mFrequency;
    double mGainDb;
    double mQuality;
    double mSampleRate;
};

class Base : public tonestack_dsp::DSP
{
public:
    Base(std::size_t inputDegree, std::size_t outputDegree);
    float** Process(float** inputs, std::size_t numChannels, std::size_t numFrames) override;
    void _PrepareBuffers(std::size_t numChannels, std::size_t numFrames) override;
    // Zeroes every channel's histories (the design and the ring positions stay).
    void ClearHistories();

protected:
    std::vector<double> mInputCoefficients;
    std::vector<double> mOutputCoefficients;  // entry 0 is not used
    std::vector<std::vector<float>> mInputHistory;
    std::vector<std::vector<float>> mOutputHistory;
    std::size_t mInputStart;
    std::size_t mOutputStart;
};

class Biquad : public Base
{
public:
    Biquad() : Base(3, 3) {}
    // The recursion of Base, term for term, with the histories in registers;
    // a flat design copies most of the block.
    float** Process(float** inputs, std::size_t numChannels, std::size_t numFrames) override;
    virtual void SetParams(const BiquadParams& params) = 0;
    // |H| at `angle` radians per sample.
    double GetFrequencyResponse(double angle) const;

protected:
    void _AssignCoefficients(double a0, double a1, double a2, double b0, double b1, double b2);
    // A 0 dB design is assigned as the exact identity; true when it was.
    bool AssignedUnity(const BiquadParams& params);
};

class LowShelf : public Biquad
{
public:
    void SetParams(const BiquadParams& params) override;
};

class Peaking : public Biquad
{
public:
    void SetParams(const BiquadParams& params) override;
};

class HighShelf : public Biquad
{
public:
    void SetParams(const BiquadParams& params) override;
};

}  // namespace recursive_linear_filter
