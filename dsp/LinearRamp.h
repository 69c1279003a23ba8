// A gain that moves to each new setting along a straight line lasting 0.1 s of
// samples, so that moving a control never clicks. One per smoothed gain: the
// volume, the mix's four channel gains, and the modulation effects' levels.
// Audio thread only (the owner sets the rate when it is built); allocates
// nothing.
#pragma once

#include <cmath>
#include <cstdint>

namespace vorn {

class LinearRamp
{
public:
    // Length of every ramp, in seconds.
    static constexpr float kSeconds = 0.1f;

    LinearRamp() = default;
    explicit LinearRamp(float sampleRate) : sampleRate_(sampleRate) {}

    // [instantiation] Host rate in Hz.
    void SetSampleRate(float sampleRate) { sampleRate_ = sampleRate; }

    // Samples in one ramp: trunc(0.1 x rate) in float, 4800 at 48 kHz and 0 below
    // 10 Hz (changes then apply at once).
    std::uint64_t Length() const
    {
        const float n = kSeconds * sampleRate_;
        return n >= 1.0f ? static_cast<std::uint64_t>(n) : 0;
    }

    // [audio] Starts a full-length ramp from the gain reached so far to `value`.
    // An unchanged target changes nothing, so a ramp in progress keeps running;
    // a value that is not finite is ignored.
    void To(float value)
    {
        if (value == target_ || !std::isfinite(value))
            return;
        const std::uint64_t n = Length();
        if (n == 0)
        {
            Jump(value);
            return;
        }
        increment_ = (value - current_) / static_cast<float>(n);
        target_ = value;
        remaining_ = n;
    }

    // [audio] Goes to `value` at once, without a ramp (ignored when not finite).
    void Jump(float value)
    {
        if (!std::isfinite(value))
            return;
        current_ = target_ = value;
        increment_ = 0;
        remaining_ = 0;
    }

    // [audio] The gain for the next sample. The first sample of a ramp already
    // carries one increment, and the last one is the target exactly.
    float Step()
    {
        if (remaining_ > 0)
        {
            current_ += increment_;
            if (--remaining_ == 0)
                current_ = target_;
        }
        return current_;
    }

    float Current() const { return current_; }
    float Target() const { return target_; }
    bool IsRamping() const { return remaining_ > 0; }
    std::uint64_t Remaining() const { return remaining_; }

private:
    float sampleRate_ = 44100.0f;
    float current_ = 0;
    float target_ = 0;
    float increment_ = 0;
    std::uint64_t remaining_ = 0;
};

}  // namespace vorn
