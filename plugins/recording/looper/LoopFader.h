// A linear 3 ms gain ramp, stepped once per sample: the looper's record and
// play gains, so that starting, stopping and muting a loop never clicks.
#pragma once

#include <cstdint>

namespace vorn {

struct LoopFader
{
    float sampleRate = 44100.0f;
    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::uint64_t remaining = 0;

    void set(float v)
    {
        value = target = v;
        step = 0.0f;
        remaining = 0;
    }

    void Clear()
    {
        value = target = step = 0.0f;
        remaining = 0;
    }

    void RampTo(float newTarget)
    {
        if (newTarget == target)
            return;
        remaining = static_cast<std::uint64_t>(0.003f * sampleRate);
        if (remaining == 0)
        {
            set(newTarget);
            return;
        }
        target = newTarget;
        step = (target - value) / static_cast<float>(remaining);
    }

    bool IsRamping() const { return remaining != 0; }

    // The gain of the next sample.
    float Step()
    {
        if (remaining != 0)
        {
            value += step;
            if (--remaining == 0)
                value = target;
        }
        return value;
    }
};

}  // namespace vorn
