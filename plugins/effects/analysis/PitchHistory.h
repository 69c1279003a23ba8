// The tuner's guard against stray readings: a pitch is reported only after six
// detections in a row found one, so a note's attack, a string being damped or
// a single misread frame never flashes a wrong note. Worker thread only; a
// fixed array, so it never allocates.
#pragma once

#include <array>
#include <cstddef>

namespace vorn::analysis {

class PitchHistory
{
public:
    static constexpr std::size_t kLength = 6;

    // [worker] Records one detection (0: no pitch) and returns it when the last
    // kLength detections all found a pitch, else 0.
    float Filter(float pitch)
    {
        for (std::size_t i = 1; i < kLength; ++i)
            entries_[i - 1] = entries_[i];
        entries_[kLength - 1] = pitch;
        if (count_ < kLength)
            ++count_;
        if (count_ < kLength)
            return 0.0f;
        for (const float e : entries_)
            if (e == 0.0f)
                return 0.0f;
        return pitch;
    }

private:
    std::array<float, kLength> entries_{};
    std::size_t count_ = 0;
};

}  // namespace vorn::analysis
