// The looper's time signatures, by index: 0 is 2/2, 1 is 3/4, 2 is 4/4, 3 is
// 5/4, 4 is 6/8 and 5 is 7/4 (beats per bar = index + 2). Each gives the
// quarter notes in a bar and the length of the count-in. An index outside
// 0...5 throws std::runtime_error("Unknown time sig.").
#pragma once

#include <cstdint>

namespace vorn::looper {

inline constexpr int kTimeSignatureCount = 6;

std::uint64_t QuarterNotesPerBar(int timeSignature);
std::uint64_t CountInQuarterNotes(int timeSignature);
// A beat of index 0 is two quarter notes, of index 4 half a quarter note.
std::uint64_t SamplesPerBeat(std::uint64_t samplesPerQuarterNote, int timeSignature);

}  // namespace vorn::looper
