// Detects, block by block, whether the input rose above a level: the first
// frame whose power (the sum of the squared channel samples) is strictly over
// the threshold, and a hold of 0.1 s after the last triggering block during
// which the signal counts as present (the looper's trigger lamp). A single
// frame over the level triggers; there is no envelope. Audio thread only; no
// allocation.
#pragma once

#include <cstdint>

namespace vorn {

class InputTrigger
{
public:
    InputTrigger() = default;
    virtual ~InputTrigger() = default;

    // The hold lasts a tenth of a second at this rate.
    void Init(double sampleRate);
    // [audio] A NaN or an unchanged level leaves the threshold alone.
    void ThresholdDb(float db);
    // [audio] Scans one block; `right` null means one channel (never read then).
    void Run(const float* left, const float* right, std::uint64_t frames);

    float thresholdDb = -25.0f;
    float thresholdPower = 0.0031622776f;
    std::uint64_t holdSamples = 100;
    std::uint64_t holdCount = 0;
    bool triggered = false;          // the last block held a frame over the threshold
    std::uint64_t triggerIndex = 0;  // the first such frame of that block
};

}  // namespace vorn
