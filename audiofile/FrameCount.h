// Seconds to frame counts, rounded to the nearest frame with halves away from
// zero, never undefined: NaN and values at or below 0 give 0, and values past
// kMaxFrames (more than 3000 years at 96 kHz) give kMaxFrames, so the
// conversion to an unsigned count is always defined.
#pragma once

#include <cmath>
#include <cstdint>

namespace vorn {

inline constexpr std::uint64_t kMaxFrames = std::uint64_t{1} << 53;  // exact in a double

inline std::uint64_t RoundToFrames(double frames)
{
    if (!(frames > 0))
        return 0;
    const double rounded = std::round(frames);
    if (rounded >= static_cast<double>(kMaxFrames))
        return kMaxFrames;
    return static_cast<std::uint64_t>(rounded);
}

inline std::uint64_t SecondsToFrames(double seconds, double sampleRate)
{
    return RoundToFrames(sampleRate * seconds);
}

}  // namespace vorn
