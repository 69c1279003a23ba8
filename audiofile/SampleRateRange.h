// The sample rates the file readers accept. No real recording is made at 0 Hz
// or above 384 kHz; a header that says so is damaged or made up, and taking
// it would only fail later, further from the cause, with another message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorn {

inline constexpr std::uint64_t kMinFileSampleRate = 1;
inline constexpr std::uint64_t kMaxFileSampleRate = 384000;

inline bool FileSampleRateAccepted(std::uint64_t rate)
{
    return rate >= kMinFileSampleRate && rate <= kMaxFileSampleRate;
}

// "Unsupported sample rate: 0 Hz (1 to 384000 Hz are read)."
inline std::string SampleRateRefusal(std::uint64_t rate)
{
    return "Unsupported sample rate: " + std::to_string(rate) + " Hz (" + std::to_string(kMinFileSampleRate) + " to " +
           std::to_string(kMaxFileSampleRate) + " Hz are read).";
}

// A header whose rate is refused; readers name the file when they pass it on.
class SampleRateRefused : public std::logic_error
{
public:
    explicit SampleRateRefused(std::uint64_t rate) : std::logic_error(SampleRateRefusal(rate)) {}
};

}  // namespace vorn
