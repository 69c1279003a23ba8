// Gain smoothing in the dB domain: the level moves towards its target in segments of
// equal dB steps (96 dB per ramp time), and within each segment the linear gain ramps
// sample by sample. Levels at or below -96 dB are silence at rest. Audio thread only
// (set up in the owner's constructor); allocates nothing.
#pragma once

#include <cstdint>

namespace vorn {

class DbDezipper
{
public:
    // Floor of targets; a dezipper at rest at this level has gain 0.
    static constexpr float kFloorDb = -96.0f;

    DbDezipper() = default;

    // [instantiation] Rate in Hz; recomputes the dB step per segment.
    void SetSampleRate(double rate);
    // [instantiation] Seconds for a 96 dB change; recomputes the dB step per segment.
    void SetRate(float seconds);

    // [audio] Jumps to `dB` without a ramp and comes to rest there (NaN counts as -96 dB).
    void Reset(float dB);

    // [audio] New target (floored at -96 dB). An unchanged target, or NaN, changes
    // nothing; a new one makes the next sample start a segment.
    void SetTarget(float dB)
    {
        const float level = dB < kFloorDb ? kFloorDb : dB;
        if (level < targetDb_ || level > targetDb_)
        {
            targetDb_ = level;
            counter_ = 0;
        }
    }

    // [audio] Starts the next segment, or comes to rest when the target is reached.
    void NextSegment();

    // [audio] The gain for this sample; the gain then advances by the increment.
    float Tick()
    {
        if (counter_ < 0)
            return gain_;
        if (counter_ == 0)
        {
            counter_ = -1;
            NextSegment();
        }
        else
        {
            --counter_;
        }
        const float g = gain_;
        gain_ += increment_;
        return g;
    }

    bool IsIdle() const { return counter_ < 0; }
    float Gain() const { return gain_; }
    float TargetDb() const { return targetDb_; }
    float CurrentDb() const { return currentDb_; }
    float LevelStepDb() const { return levelStepDb_; }

private:
    void UpdateLevelStep();

    double sampleRate_ = 44100.0;  // Hz
    float rampTime_ = 0.1f;        // seconds per 96 dB
    float targetDb_ = kFloorDb;
    float currentDb_ = kFloorDb;
    float segmentEndGain_ = 0.0f;
    float gain_ = 0.0f;
    float increment_ = 0.0f;
    std::int32_t counter_ = -1;  // samples left in the segment; -1 at rest
    // dB per segment: 96 dB per ramp time in 64-sample segments, 6144 / ramp / rate.
    float levelStepDb_ = static_cast<float>(static_cast<double>(6144.0f / 0.1f) / 44100.0);
};

}  // namespace vorn
