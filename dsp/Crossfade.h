// A raised-cosine crossfade of about 10 ms from one signal path to another, for
// switches that change the path (a tone-stack model, a gain section switched in
// or out, a new shaper curve): the old path keeps running while its weight falls
// as (1 + cos(pi t / T)) / 2 and the new one's rises to match. Unlike a linear
// fade its weights start and end with zero slope, so the switch leaves no kink
// in the waveform. Audio thread only after SetSampleRate; allocates nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace vorn {

class Crossfade
{
public:
    static constexpr double kSeconds = 0.01;

    // [instantiation] Fade length for the rate the fade runs at (at least one
    // sample); no fade is under way afterwards.
    void SetSampleRate(double rate)
    {
        const double n = std::round(kSeconds * rate);
        length_ = n >= 1.0 ? static_cast<std::uint32_t>(n) : 1u;
        step_ = std::numbers::pi / static_cast<double>(length_);
        position_ = length_;
    }

    // [audio] Starts a fade from the old path (weight 1) to the new one.
    void Start() { position_ = 0; }
    // [audio] Turns a fade under way around: the old path becomes the new one, at
    // the weight it has now (a switch flipped back within 10 ms); without a fade,
    // Start.
    void Reverse() { position_ = Active() ? length_ - 1 - position_ : 0; }
    // [audio] Ends any fade: the new path alone.
    void Finish() { position_ = length_; }

    bool Active() const { return position_ < length_; }
    // The weight of the new path at the current sample, 0 < w <= 1 while active.
    double NewWeight() const { return 0.5 - 0.5 * std::cos(step_ * static_cast<double>(position_ + 1)); }
    // [audio] Mixes one sample of both paths and advances; after the last sample
    // of a fade it returns the new path alone.
    double Mix(double oldPath, double newPath)
    {
        if (!Active())
            return newPath;
        const double w = NewWeight();
        ++position_;
        return oldPath + w * (newPath - oldPath);
    }

    std::uint32_t Length() const { return length_; }

    // Samples left in the fade under way (0 without one).
    std::uint32_t Remaining() const { return length_ - position_; }
    // The new path's weight `ahead` samples from now (1 once the fade is over),
    // for owners that run their channels one after the other.
    double NewWeightAhead(std::uint32_t ahead) const
    {
        const std::uint64_t p = static_cast<std::uint64_t>(position_) + ahead;
        return p < length_ ? 0.5 - 0.5 * std::cos(step_ * static_cast<double>(p + 1)) : 1.0;
    }
    // [audio] Moves the fade on by `samples` without mixing.
    void Advance(std::uint32_t samples) { position_ = samples < Remaining() ? position_ + samples : length_; }

private:
    std::uint32_t length_ = 480;
    std::uint32_t position_ = 480;  // == length_: no fade
    double step_ = std::numbers::pi / 480.0;
};

}  // namespace vorn
