/*
 * Runs audio through three biquads in series and turns knob values into their gains. Each knob is
 * stored before its filter is designed, so a value set ahead of the first Reset is kept and takes
 * effect when Reset designs all three. Process hands the buffers returned by one filter to the
 * next, so the order of the calls is the order of the signal path.
 */
#include "dsp/ThreeBandToneStack.h"

namespace tonestack_dsp::tone_stack {

using recursive_linear_filter::BiquadParams;

float** BasicNamToneStack::Process(float** inputs, int numChannels, int numFrames)
{
    // Counts must not be negative: the cast to an unsigned type would turn -1 into an enormous
    // size.
    const auto channels = static_cast<std::size_t>(numChannels);
    const auto frames = static_cast<std::size_t>(numFrames);
    float** bass = mBass.Process(inputs, channels, frames);
    float** mid = mMid.Process(bass, channels, frames);
    return mTreble.Process(mid, channels, frames);
}

void BasicNamToneStack::Reset(double sampleRate, int maxBlockSize)
{
    // The rate has to be stored before the Design calls below, which read it and do nothing while
    // it is zero.
    mSampleRate = sampleRate;
    mMaxBlockSize = maxBlockSize;
    PrepareBuffers(2, maxBlockSize);
    DesignBass();
    DesignMid();
    DesignTreble();
}

void BasicNamToneStack::SetParam(int param, double value)
{
    switch (param)
    {
    case kBass:
        mBassValue = value;
        DesignBass();
        break;
    case kMid:
        mMidValue = value;
        DesignMid();
        break;
    case kTreble:
        mTrebleValue = value;
        DesignTreble();
        break;
    default: break;
    }
}

void BasicNamToneStack::PrepareBuffers(int numChannels, int numFrames)
{
    const auto channels = static_cast<std::size_t>(numChannels);
    const auto frames = static_cast<std::size_t>(numFrames);
    mBass.PrepareBuffers(channels, frames);
    mMid.PrepareBuffers(channels, frames);
    mTreble.PrepareBuffers(channels, frames);
}

void BasicNamToneStack::Clear()
{
    mBass.ClearHistories();
    mMid.ClearHistories();
    mTreble.ClearHistories();
}

double BasicNamToneStack::GetFrequencyResponse(double angle) const
{
    // Magnitudes in series multiply, which is the same as adding the three gains in dB.
    return mBass.GetFrequencyResponse(angle) * mMid.GetFrequencyResponse(angle) * mTreble.GetFrequencyResponse(angle);
}

// Without a sample rate there is nothing to design for; Reset designs.

void BasicNamToneStack::DesignBass()
{
    // A knob at 7 gives 4 * (7 - 5) = +8 dB and one at 0 gives -20 dB. The value is not limited
    // here, so 11 would give +24 dB.
    if (mSampleRate > 0.0)
        mBass.SetParams(BiquadParams(kBassHz, kBassDbPerStep * (mBassValue - kNeutral), kShelfQuality, mSampleRate));
}

void BasicNamToneStack::DesignMid()
{
    if (mSampleRate <= 0.0)
        return;
    const double gainDb = kMidDbPerStep * (mMidValue - kNeutral);
    // A knob at 3 gives -6 dB with the narrower 1.5; one at 7 gives +6 dB with 0.7. Exactly 5
    // gives 0 dB and takes the boost quality.
    const double quality = gainDb < 0.0 ? kMidCutQuality : kMidBoostQuality;
    mMid.SetParams(BiquadParams(kMidHz, gainDb, quality, mSampleRate));
}

void BasicNamToneStack::DesignTreble()
{
    if (mSampleRate > 0.0)
        mTreble.SetParams(
            BiquadParams(kTrebleHz, kTrebleDbPerStep * (mTrebleValue - kNeutral), kShelfQuality, mSampleRate));
}

}  // namespace tonestack_dsp::tone_stack
