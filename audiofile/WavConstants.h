// Numbers of the RIFF/WAVE format shared by the reader and the writer.
#pragma once

#include <cstdint>

namespace vorn::private_use {

// Four-character chunk identifiers as little-endian 32-bit values.
enum ChunkIds : std::uint32_t
{
    RIFF = 0x46464952,  // "RIFF"
    WAVE = 0x45564157,  // "WAVE"
    FMT = 0x20746D66,   // "fmt "
    DATA = 0x61746164,  // "data"
};

// Format tags of the format chunk.
inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// The extensible format's extension carries at least this many bytes
// (valid bits, channel mask, subformat GUID).
inline constexpr std::uint16_t kMinExtensionSize = 22;

// Samples are read in blocks of this many bytes; a frame must fit one block.
inline constexpr std::uint32_t kReadBlockBytes = 65536;

}  // namespace vorn::private_use
