// Decibels to linear gain in float: every float gain of the filters and the
// plug-ins is converted here, as expf(dB x the float nearest ln(10) / 20), so
// the same level gives the same gain bit for bit wherever it is set. (Port
// members convert in double: RangedInputPort::UpdateDbGain, framework/Ports.h.)
#pragma once

#include <cmath>

namespace vorn {

// The float nearest ln(10) / 20.
inline constexpr float kDbToGainExponent = 0.115129255f;

// Levels at or below this are silence where a caller asks for a floor.
inline constexpr float kSilenceDb = -200.0f;

// [any] 10^(dB / 20), in float.
inline float DbToGain(float dB)
{
    return std::exp(dB * kDbToGainExponent);
}

// [any] The same, but exactly 0 at or below `floorDb`.
inline float DbToGainOrZero(float dB, float floorDb = kSilenceDb)
{
    return dB <= floorDb ? 0.0f : DbToGain(dB);
}

}  // namespace vorn
