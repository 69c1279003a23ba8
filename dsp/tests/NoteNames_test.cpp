/*
 * Checks, from tables, the rounding of an integer up to a power of two and the naming of notes by
 * MIDI number or frequency, including the range edges that give 0 or "Invalid".
 */
#include "dsp/NextPowerOfTwo.h"
#include "dsp/NoteNames.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using QmNumerics::FrequencyToNoteName;
using QmNumerics::MidiNoteToName;
using QmNumerics::NextPowerOfTwo;

// Evaluated at compile time, so the function has to stay constexpr.
static_assert(NextPowerOfTwo(1025u) == 2048u);

TEST(NextPowerOfTwo, Table)
{
    // Above 2^31 the next power, 2^32, does not fit in 32 bits and the result is 0.
    const struct
    {
        unsigned int n;
        unsigned int expected;
    } cases[] = {{0, 0},           {1, 1},          {2, 2},
                 {3, 4},           {5, 8},          {102, 128},
                 {1024, 1024},     {1025, 2048},    {2147483648u, 2147483648u},
                 {2147483649u, 0}, {4294967295u, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(NextPowerOfTwo(c.n), c.expected) << c.n;
}

TEST(NoteNames, MidiNotes)
{
    // The octave is note / 12 - 1, so it changes at C: 11 is B-1 and 12 is C0.
    const struct
    {
        int note;
        const char* name;
    } cases[] = {{-1, "Invalid"}, {128, "Invalid"}, {0, "C-1"}, {11, "B-1"}, {12, "C0"},  {60, "C4"},
                 {61, "C#4"},     {63, "Eb4"},      {69, "A4"}, {70, "Bb4"}, {80, "Ab5"}, {127, "G9"}};
    for (const auto& c : cases)
        EXPECT_EQ(MidiNoteToName(c.note), c.name) << c.note;
}

TEST(NoteNames, Frequencies)
{
    // The suffix is the offset in cents: 1200 * log2(445 / 440) = 19.56. 8.17 Hz is refused
    // although note 0 is only about a cent above it.
    const struct
    {
        double hz;
        const char* name;
    } cases[] = {
        {440, "A4"},
        {445, "A4+19.56"},
        {435, "A4-19.79"},
        {261.63, "C4+0.03"},
        {1000, "B5+21.31"},
        {8.1758, "C-1"},
        {8.17, "Invalid"},
        {0, "Invalid"},
        {-1, "Invalid"},
        {NAN, "Invalid"},
        {INFINITY, "Invalid"},
        // Within 0.01 cent of A4: no cents shown.
        {440.0025, "A4"},
        // Nearest note above 127 (G9 is about 12544 Hz).
        {14000, "Invalid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrequencyToNoteName(c.hz), c.name) << c.hz;
}

}  // namespace
