// One fuzz input through every way the JSON library reads outside text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marlune::fuzz {

// Reads the bytes as a dynamic value, as records of both shapes Vornkit reads from files, as
// typed sequences and by skipping. Only JsonException (reading) and std::invalid_argument
// (writing text that is not UTF-8) are expected; anything else escapes. Aborts when a value
// written out does not read back to the same text.
int JsonFuzzOneInput(const std::uint8_t* data, std::size_t size);

}  // namespace marlune::fuzz
