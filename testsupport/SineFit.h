// Measuring a steady sine in a signal: its gain by a least-squares fit, and dB.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace vorn::test {

// Linear gain of a steady sine at `frequencyHz` in `output` from sample `from`
// on, by a least-squares fit of A sin + B cos + C (C takes any offset), relative
// to the input amplitude `amplitude`. The sine's phase is that of Sine():
// 0 at sample 0.
double FittedSineGain(const std::vector<float>& output, double frequencyHz, double sampleRate, std::size_t from,
                      double amplitude = 0.5);

inline double ToDb(double gain)
{
    return 20.0 * std::log10(gain);
}

inline double FromDb(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

}  // namespace vorn::test
