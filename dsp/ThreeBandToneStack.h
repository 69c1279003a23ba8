// A bass, mid and treble tone stack on knobs from 0 to 10 (5 is flat): a
// 150 Hz low shelf of 4 dB per step (Q 0.707), a 425 Hz peaking band of 3 dB
// per step (Q 1.5 when it cuts, 0.7 when it boosts) and an 1800 Hz high shelf
// of 2 dB per step (Q 0.707), in series, block by block. Knob moves redesign
// one filter and keep every history. Single-threaded; Reset and a block
// longer than any before allocate.
#pragma once

#include "dsp/RecursiveLinearFilter.h"

namespace tonestack_dsp::tone_stack {

class AbstractToneStack
{
public:
    AbstractToneStack() = default;
    AbstractToneStack(AbstractToneStack&&) = default;
    AbstractToneStack& operator=(AbstractToneStack&&) = default;
    virtual ~AbstractToneStack() = default;
    virtual float** Process(float** inputs, int numChannels, int numFrames) = 0;
    virtual void Reset(double sampleRate, int maxBlockSize) = 0;
};

class BasicNamToneStack : public AbstractToneStack
{
public:
    enum Param
    {
        kBass = 0,
        kMid = 1,
        kTreble = 2,
    };

    // Design frequencies (Hz), dB per knob step and qualities.
    static constexpr double kBassHz = 150.0;
    static constexpr double kMidHz = 425.0;
    static constexpr double kTrebleHz = 1800.0;
    static constexpr double kBassDbPerStep = 4.0;
    static constexpr double kMidDbPerStep = 3.0;
    static constexpr double kTrebleDbPerStep = 2.0;
    static constexpr double kShelfQuality = 0.707;
    static constexpr double kMidCutQuality = 1.5;
    static constexpr double kMidBoostQuality = 0.7;
    static constexpr double kNeutral = 5.0;

    // The block's bass, mid and treble filters in series; returns the treble
    // filter's buffers.
    float** Process(float** inputs, int numChannels, int numFrames) override;
    // Stores the rate, prepares every filter for two channels of `maxBlockSize`
    // frames and redesigns all three from the knobs last set.
    void Reset(double sampleRate, int maxBlockSize) override;
    // Stores a knob and redesigns its filter; an unknown selector does nothing.
    void SetParam(int param, double value);
    void PrepareBuffers(int numChannels, int numFrames);
    // Zeroes every filter's histories.
    void Clear();
    // Product of the three filters' magnitudes at `angle` radians per sample.
    double GetFrequencyResponse(double angle) const;

    double SampleRate() const { return mSampleRate; }

private:
    void DesignBass();
    void DesignMid();
    void DesignTreble();

    double mSampleRate = 0.0;
    int mMaxBlockSize = 0;
    recursive_linear_filter::LowShelf mBass;
    recursive_linear_filter::Peaking mMid;
    recursive_linear_filter::HighShelf mTreble;
    double mBassValue = kNeutral;
    double mMidValue = kNeutral;
    double mTrebleValue = kNeutral;
};

}  // namespace tonestack_dsp::tone_stack
