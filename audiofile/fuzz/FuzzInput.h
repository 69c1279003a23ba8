// The fuzz input as a file the readers can open by path: an anonymous
// in-memory file named through /proc/self/fd, else a file in the temporary
// folder. Written again for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vorn::fuzz {

// Holds `data` and returns a path that reads it; the path stays valid until
// the next call.
std::filesystem::path InputAsFile(const std::uint8_t* data, std::size_t size);

// Frames a fuzzed read may keep: large enough for every path through the
// readers, small enough that no input costs much memory.
inline constexpr std::size_t kFuzzFrameCap = std::size_t{1} << 20;
// The FLAC target's: every path through the FLAC reader, the cap's included,
// is reached within a few blocks, and decoding a million frames per input
// made that target run eighteen times slower than the WAV one.
inline constexpr std::size_t kFlacFuzzFrameCap = std::size_t{1} << 14;

}  // namespace vorn::fuzz
