/*
 * Computes the sine and noise samples from the arguments alone, keeping no state between calls.
 */
#include "testsupport/Signals.h"

#include <cmath>
#include <numbers>

namespace vorn::test {

std::vector<float> Sine(double frequencyHz, double sampleRate, std::size_t frames, double amplitude)
{
    std::vector<float> out(frames);
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    for (std::size_t n = 0; n < frames; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(n)));
    return out;
}

std::vector<float> Noise(std::size_t frames, float amplitude, std::uint32_t seed)
{
    std::vector<float> out(frames);
    for (float& x : out)
    {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly; dividing by 2^23 and subtracting 1 maps 0 to -1 and
        // 16777215 to just under 1.
        x = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return out;
}

}  // namespace vorn::test
