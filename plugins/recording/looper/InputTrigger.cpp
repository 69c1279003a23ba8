/*
 * Scans each block for its first frame over a threshold, kept as power so that no sample needs a
 * logarithm, and counts a hold down by whole blocks.
 */
#include "plugins/recording/looper/InputTrigger.h"

#include <cmath>

namespace vorn {

void InputTrigger::Init(double sampleRate)
{
    holdSamples = static_cast<std::uint64_t>(sampleRate * 0.1);
    holdCount = 0;
}

void InputTrigger::ThresholdDb(float db)
{
    if (db == thresholdDb || std::isnan(db))
        return;
    thresholdDb = db;
    // This is 10^(db / 10): -25 dB gives 10^-2.5, about 0.00316.
    thresholdPower = static_cast<float>(std::exp(static_cast<double>(db) * 0.1 * 2.302585092994046));
}

void InputTrigger::Run(const float* left, const float* right, std::uint64_t frames)
{
    // triggerIndex is not reset, so it holds for this block only if triggered ends up true.
    triggered = false;
    if (right == nullptr)
    {
        for (std::uint64_t i = 0; i < frames; ++i)
            if (left[i] * left[i] > thresholdPower)
            {
                triggered = true;
                triggerIndex = i;
                break;
            }
    }
    else
    {
        for (std::uint64_t i = 0; i < frames; ++i)
            if (std::fma(left[i], left[i], right[i] * right[i]) > thresholdPower)
            {
                triggered = true;
                triggerIndex = i;
                break;
            }
    }
    // A triggering block restarts the hold less the whole block, wherever the
    // trigger fell in it.
    const std::uint64_t v = triggered ? holdSamples : holdCount;
    // The comparison keeps the unsigned count from wrapping below zero; with a hold of 4800, a
    // triggering block of 512 frames leaves 4288.
    holdCount = v > frames ? v - frames : 0;
}

}  // namespace vorn
