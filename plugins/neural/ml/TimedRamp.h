// A linear ramp whose length is given with each new target: the LSTM
// amplifier's controls move over 0.1 s, and its master also fades out and in
// over 0.2 s around a model swap. Audio thread only; allocates nothing.
#pragma once

#include <cmath>
#include <cstdint>

namespace vorn {

class TimedRamp
{
public:
    void SetSampleRate(float rate) { rate_ = rate; }

    // [audio] Ramps from the value reached to `target` over `seconds`; an
    // unchanged target changes nothing; a ramp shorter than a sample jumps.
    void To(float target, float seconds)
    {
        if (target == target_ || !std::isfinite(target))
            return;
        const float samples = seconds * rate_;
        const std::uint64_t count = samples >= 1.0f ? static_cast<std::uint64_t>(samples) : 0;
        target_ = target;
        if (count == 0)
        {
            Jump(target);
            return;
        }
        step_ = (target - current_) / static_cast<float>(count);
        remaining_ = count;
    }

    // [audio] Goes to `value` at once.
    void Jump(float value)
    {
        if (!std::isfinite(value))
            return;
        current_ = target_ = value;
        step_ = 0;
        remaining_ = 0;
    }

    // [audio] The value for the next sample; the last step lands on the target exactly.
    float Step()
    {
        if (remaining_ > 0)
        {
            current_ += step_;
            if (--remaining_ == 0)
                current_ = target_;
        }
        return current_;
    }

    float Current() const { return current_; }
    float Target() const { return target_; }
    std::uint64_t Remaining() const { return remaining_; }

private:
    float rate_ = 48000.0f;
    float current_ = 0.0f;
    float target_ = 0.0f;
    float step_ = 0.0f;
    std::uint64_t remaining_ = 0;
};

}  // namespace vorn
