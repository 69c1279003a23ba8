/*
 * Turns a frequency into the nearest MIDI note's name plus a cents suffix, with note numbers as
 * the common scale.
 */
#include "dsp/NoteNames.h"

#include <cmath>
#include <cstdio>

namespace QmNumerics {

namespace {

const char* const kNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
const char* const kInvalid = "Invalid";

}  // namespace

std::string MidiNoteToName(int note)
{
    if (note < 0 || note > 127)
        return kInvalid;
    // Integer division counts octaves from C: note 61 gives kNames[1] and 61 / 12 - 1 = 4, so
    // "C#4".
    return kNames[note % 12] + std::to_string(note / 12 - 1);
}

std::string FrequencyToNoteName(double frequency)
{
    // Distance from A4 in octaves.
    const double octaves = std::log2(frequency * 0.0022727272727272726);
    // Note 0 lies 69 / 12 = 5.75 octaves below A4. The negated test also rejects NaN.
    if (!(octaves >= -5.75) || !std::isfinite(octaves))
        return kInvalid;
    const double note = std::fma(12.0, octaves, 69.0);
    const double nearest = std::round(note);  // halves away from zero
    if (nearest > 127.0)
        return kInvalid;
    const double cents = (note - nearest) * 100.0;
    std::string text = MidiNoteToName(static_cast<int>(nearest));
    if (std::abs(cents) > 0.01)
    {
        char buffer[32];
        // A negative value prints its own minus sign, so only the other format adds one.
        std::snprintf(buffer, sizeof buffer, cents >= 0.0 ? "+%.2f" : "%.2f", cents);
        text += buffer;
    }
    return text;
}

}  // namespace QmNumerics
