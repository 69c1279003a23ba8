// Note names for user-facing pitch text, A4 = 440 Hz = MIDI note 69.
#pragma once

#include <string>

namespace QmNumerics {

// [any] "C4", "C#4", "Bb4", ... for MIDI notes 0 to 127 ("C-1" to "G9"); "Invalid" outside.
std::string MidiNoteToName(int note);

// [any] The nearest note's name, followed by the deviation in cents with two decimals
// when it exceeds 0.01 cent ("A4+19.56", "A4-19.79"). "Invalid" below MIDI note 0
// (about 8.18 Hz), for 0 or negative frequencies, NaN, infinity, and frequencies whose
// nearest note lies above 127.
std::string FrequencyToNoteName(double frequency);

}  // namespace QmNumerics
