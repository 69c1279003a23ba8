// Decibels to linear gain in float: every float gain of the filters and the
// plug-ins is converted here, as expf(dB x the float nearest ln(10) / 20), so
// the same level gives the same gain bit for bit wherever it is set. Levels
// kept in double (port members, the gate's envelope, the convolution levels)
// convert with the double nearest ln(10) / 20.
#pragma once

#include <cmath>

namespace vorn {

// The float nearest ln(10) / 20.
inline constexpr float kDbToGainExponent = 0.115129255f;
// The double nearest ln(10) / 20 (to the digits the levels need).
inline constexpr double kDbToGainExponentDouble = 0.115129254758358;

// Levels at or below this are silence where a caller asks for a floor.
inline constexpr float kSilenceDb = -200.0f;

// [any] 10^(dB / 20), in float.
inline float DbToGain(float dB)
{
    return std::exp(dB * kDbToGainExponent);
}

// [any] 10^(dB / 20), in double.
inline double DbToGain(double dB)
{
    return std::exp(dB * kDbToGainExponentDouble);
}

// [any] The same, but exactly 0 at or below `floorDb`.
inline float DbToGainOrZero(float dB, float floorDb = kSilenceDb)
{
    return dB <= floorDb ? 0.0f : DbToGain(dB);
}

}  // namespace vorn
