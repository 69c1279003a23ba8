// The 16-byte GUID of the WAVE extensible format's subformat, parsed from
// its text form ("00000003-0000-0010-8000-00aa00389b71", braces allowed).
#pragma once

#include <array>
#include <cstdint>

namespace vorn {

struct WavGuid
{
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint16_t data4 = 0;  // the fourth group as a number: first byte high
    std::array<std::uint8_t, 6> data5{};

    WavGuid() = default;
    // Throws std::invalid_argument "Invalid GUID" on malformed text. One
    // leading "{" is skipped; text after the twelfth digit of the last group
    // is ignored.
    explicit WavGuid(const char* text);

    bool operator==(const WavGuid& other) const = default;
};

namespace private_use {
extern const WavGuid WAVE_FORMAT_PCM;
extern const WavGuid WAVE_FORMAT_IEEE_FLOAT;
}  // namespace private_use

}  // namespace vorn
