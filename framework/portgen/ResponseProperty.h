// The frequency-response display property in the port-table format: a float
// vector of four header values (lowest Hz, highest Hz, top dB, bottom dB) and
// the linear magnitudes on a logarithmic grid (framework/FrequencyResponseWriter.h
// computes and sends it). The equalisers, the amplifier stages and the neural
// amplifiers all offer it; their tables take it from here.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::portgen {

// Values ahead of the magnitudes.
inline constexpr std::uint32_t kResponseHeaderValues = 4;
// The grid most displays use: 64 points from 30 Hz towards 22050 Hz.
inline constexpr std::uint32_t kResponsePoints = 64;
inline constexpr std::int32_t kResponseGridLowHz = 30;
inline constexpr std::int32_t kResponseGridHighHz = 22050;

// Elements of the vector with `points` magnitudes.
constexpr std::uint32_t ResponseValues(std::uint32_t points = kResponsePoints)
{
    return kResponseHeaderValues + points;
}

// The standard property, #frequencyResponseVector, with `points` magnitudes.
constexpr Property FrequencyResponse(std::uint32_t points = kResponsePoints)
{
    return {uris::kFrequencyResponseVector,
            "Frequency response",
            ValueType::FloatVector,
            kReadable,
            ResponseValues(points),
            "Display range (lowest Hz, highest Hz, top dB, bottom dB) then linear magnitudes on a logarithmic grid"};
}

// The property list of a plug-in whose one property is the standard curve.
inline constexpr Property kResponseProperties[] = {
    FrequencyResponse(),
};

// Notify bytes of a plug-in that sends at most one curve a block, after the
// sequence header.
constexpr std::uint32_t ResponseNotifyBytes(std::uint32_t points = kResponsePoints)
{
    return kSequenceHeaderBytes + PatchSetEventBytes(ValueType::FloatVector, ResponseValues(points));
}

}  // namespace vorn::portgen
