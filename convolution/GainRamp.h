// A linear gain ramp of the convolution reverb: it moves from its current
// gain to a target over trunc(0.1 x sampleRate) samples, one step per frame.
//
// Threads: [audio] once installed; allocates nothing.
#pragma once

#include <cstdint>

namespace QmNumerics {

struct GainRamp
{
    float sampleRate = 44100.0f;
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    uint64_t remaining = 0;

    // The frames a fade takes at this ramp's rate.
    uint64_t FadeLength() const { return static_cast<uint64_t>(0.1f * sampleRate); }

    // Moves to `value` at once.
    void Jump(float value)
    {
        current = target = value;
        step = 0.0f;
        remaining = 0;
    }

    // Starts a fade from the current gain to `value`; nothing changes when
    // `value` is already the target.
    void Start(float value)
    {
        if (target == value)
            return;
        const uint64_t steps = FadeLength();
        if (steps == 0)
        {
            Jump(value);
            return;
        }
        target = value;
        step = (value - current) / static_cast<float>(steps);
        remaining = steps;
    }

    // The gain of the next frame; the last frame of a fade has the target exactly.
    float Advance()
    {
        if (remaining > 0)
        {
            current += step;
            if (--remaining == 0)
                current = target;
        }
        return current;
    }
};

}  // namespace QmNumerics
