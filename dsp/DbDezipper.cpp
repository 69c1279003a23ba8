#include "dsp/DbDezipper.h"

#include <cmath>

#include "dsp/DbToGain.h"

namespace vorn {

void DbDezipper::SetSampleRate(double rate)
{
    sampleRate_ = rate;
    UpdateLevelStep();
}

void DbDezipper::SetRate(float seconds)
{
    rampTime_ = seconds;
    UpdateLevelStep();
}

void DbDezipper::UpdateLevelStep()
{
    levelStepDb_ = static_cast<float>(static_cast<double>(6144.0f / rampTime_) / sampleRate_);
}

void DbDezipper::Reset(float dB)
{
    if (std::isnan(dB))
        dB = kFloorDb;  // a NaN level must not leave a NaN gain in force
    targetDb_ = dB;
    currentDb_ = dB;
    gain_ = DbToGainOrZero(dB, kFloorDb);
    segmentEndGain_ = gain_;
    increment_ = 0.0f;
    counter_ = -1;
}

void DbDezipper::NextSegment()
{
    if (!(targetDb_ < currentDb_) && !(targetDb_ > currentDb_))
    {
        // At the target (or NaN): rest with the exact gain of the level.
        increment_ = 0.0f;
        gain_ = targetDb_ > kFloorDb ? segmentEndGain_ : 0.0f;
        counter_ = -1;
        return;
    }
    if (currentDb_ > targetDb_)
    {
        currentDb_ -= levelStepDb_;
        if (currentDb_ < targetDb_)
            currentDb_ = targetDb_;
    }
    else
    {
        currentDb_ += levelStepDb_;
        if (currentDb_ > targetDb_)
            currentDb_ = targetDb_;
    }
    segmentEndGain_ = DbToGainOrZero(currentDb_);
    // Spread over 64 samples; the segment runs 65, and the next one starts from the
    // gain actually reached.
    increment_ = (segmentEndGain_ - gain_) * 0.015625f;
    counter_ = 64;
}

}  // namespace vorn
