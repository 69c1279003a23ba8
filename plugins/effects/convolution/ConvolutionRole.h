// The roles of the convolution plug-ins' ports, which each plug-in's port
// table lists in port order for the shared body (ConvolutionPluginBase.h),
// and the length of an impulse file name. Nothing else, so that the port
// tables stay free of the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/PathLimit.h"

namespace vorn {

// Longest impulse file name, in characters, and the buffer that holds one
// (with its NUL and a byte to tell a longer name apart).
inline constexpr std::size_t kMaxImpulseFileName = kMaxPathBytes - 1;
inline constexpr std::size_t kImpulseNameBuffer = kPathBufferBytes;

// What a port of a convolution plug-in does.
enum class ConvolutionRole : std::uint8_t
{
    Enable,     // effect on when not 0 (unconnected: on)
    Extra,      // a load option nothing reads (a change reloads)
    Dry,        // dry level, dB
    Wet,        // reverbs: wet level; cabinet: level of file 1 (dB)
    Level2,     // cabinet: level of file 2, dB
    Level3,     // cabinet: level of file 3, dB
    Normalise,  // < 0 by energy; 0 by the peak running sum, leading silence trimmed; > 0 by the running sum
    Predelay,   // ms
    StartTrim,  // ms
    Stretch,    // length factor of the impulse
    Decay,      // -1..1
    Tails,      // the tail rings out when the effect is switched off (unconnected: off)
    LoadState,  // out: 0 none yet, 1 loaded, 2 failed, 3 loading, 5 installing
    Width,      // stereo width of the impulse
    Direction,  // ambisonic files: quarter turns
    InLeft,
    InRight,
    OutLeft,
    OutRight,
    Control,  // atom in
    Notify,   // atom out
};

}  // namespace vorn
