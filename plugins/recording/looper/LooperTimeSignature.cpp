/*
 * Gives bar, count-in and beat lengths for a time-signature index, which Checked tests before it
 * reaches a table or the switch.
 */
#include "plugins/recording/looper/LooperTimeSignature.h"

#include <stdexcept>

namespace vorn::looper {

namespace {

constexpr std::uint64_t kQuarterNotesPerBar[kTimeSignatureCount] = {4, 3, 4, 5, 3, 7};
// Whole bars, but not equally many: 8 is two bars of 4/4, 9 three of 3/4, 5 one of 5/4.
constexpr std::uint64_t kCountInQuarterNotes[kTimeSignatureCount] = {8, 9, 8, 5, 6, 7};

int Checked(int timeSignature)
{
    if (timeSignature < 0 || timeSignature >= kTimeSignatureCount)
        throw std::runtime_error("Unknown time sig.");
    return timeSignature;
}

}  // namespace

std::uint64_t QuarterNotesPerBar(int timeSignature)
{
    return kQuarterNotesPerBar[Checked(timeSignature)];
}

std::uint64_t CountInQuarterNotes(int timeSignature)
{
    return kCountInQuarterNotes[Checked(timeSignature)];
}

std::uint64_t SamplesPerBeat(std::uint64_t samplesPerQuarterNote, int timeSignature)
{
    switch (Checked(timeSignature))
    {
    case 0: return samplesPerQuarterNote * 2;
    // Integer division drops a half sample: 22051 gives 11025.
    case 4: return samplesPerQuarterNote / 2;
    default: return samplesPerQuarterNote;
    }
}

}  // namespace vorn::looper
