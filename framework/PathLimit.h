// The longest file path a plug-in takes, keeps, saves or sends: 1023 bytes, so
// that a path and its NUL fill a 1024-byte buffer. The background file
// engine's commands carry paths in buffers of this size (a static_assert in
// audiofile/FileEnginePackets.h holds the two together).
#pragma once

#include <cstdint>

namespace vorn {

inline constexpr std::uint32_t kMaxPathBytes = 1023;
inline constexpr std::uint32_t kPathBufferBytes = kMaxPathBytes + 1;

}  // namespace vorn
