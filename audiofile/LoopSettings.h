// Per-file settings of the file player: a musical time base for the player's
// display and the file's loop (where playback starts and the region that
// repeats), kept as a small JSON document per file. The file engine turns the
// loop into frame positions, a loop type and the crossfade at the loop's end
// (LoopControlInfo). All times are in seconds of the file. [any thread]
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "framework/json/json_map.h"

namespace vorn {

struct LoopParameters
{
    double start = 0;         // where playback starts
    bool loopEnable = false;  // the loop is on
    double loopStart = 0;     // first second of the loop
    double loopEnd = 0;       // end of the loop (exclusive)

    static marlune::json_map::storage_type<LoopParameters> jmap;
    bool operator==(const LoopParameters&) const = default;
};

struct TimeSignature
{
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;

    static marlune::json_map::storage_type<TimeSignature> jmap;
    bool operator==(const TimeSignature&) const = default;
};

// Carried for the player's display; the file engine does not read it.
struct Timebase
{
    std::uint32_t units = 0;
    double tempo = 120;
    TimeSignature timeSignature;

    static marlune::json_map::storage_type<Timebase> jmap;
    bool operator==(const Timebase&) const = default;
};

struct VornPlayerSettings
{
    Timebase timebase;
    LoopParameters loopParameters;

    static marlune::json_map::storage_type<VornPlayerSettings> jmap;
    bool operator==(const VornPlayerSettings&) const = default;
};

// Reads the members the text names into `settings` and leaves the others as
// they are; unknown keys are skipped and "NaN" is a number. Throws
// marlune::JsonException on malformed text ("loopEnable": 1 among it).
void ReadPlayerSettings(std::string_view json, VornPlayerSettings& settings);

// The defaults with the text's members read over them.
VornPlayerSettings ParsePlayerSettings(std::string_view json);

// The indented JSON form, members in table order, doubles with 17 digits.
std::string WritePlayerSettings(const VornPlayerSettings& settings);

// The longest loop, counted from where playback first enters it, played from memory.
inline constexpr double kMaxMemoryLoopSeconds = 10;

// 0 no loop (off, or empty); 1 everything played fits in memory; 3 a short
// loop after a long lead-in; 2 a long loop streamed with a second decoder.
// The second argument is not used.
int GetLoopType(const LoopParameters& loop, float = 0);

// Frames of the crossfade at a loop's end: 25 ms, rounded up (1200 at 48 kHz).
std::size_t GetLoopBlendLength(double sampleRate);

// The loop as a file of `duration` seconds can play it. The loop end is cut to
// the file first; then settings that cannot be played are refused: a value
// that is not finite or is negative, a start or loop start past the end of the
// file, a loop start after the loop end. Refused settings play the file
// without the loop, from their start when that lies in the file, else from 0;
// the caller warns once (`refused`) and leaves the stored text as it is. A
// loop whose start equals its end is simply off. In an accepted loop, a start
// at or past the loop end moves to the loop start.
struct PlayableLoop
{
    LoopParameters loop;
    bool refused = false;
};
PlayableLoop CheckLoopParameters(const LoopParameters& loop, double duration);

// A loop in frames, for both sides of the file engine.
struct LoopControlInfo
{
    static constexpr std::uint64_t kNoBlend = std::numeric_limits<std::uint64_t>::max();

    LoopControlInfo() = default;
    // Checks the loop against the file (CheckLoopParameters) and converts it at
    // `sampleRate` Hz; `duration` is the file's length in seconds. Positions
    // are rounded to the nearest frame, halves away from zero. The loop start
    // frame never lies past the loop end frame, so the length never wraps, and
    // the start frame never lies past the file's end.
    LoopControlInfo(const LoopParameters& loop, double sampleRate, double duration);

    int loopType = 0;  // as GetLoopType
    std::uint64_t loopStartFrame = 0;
    std::uint64_t loopEndFrame = 0;
    std::uint64_t bufferStart = 0;        // first file frame in the loop buffer (types 1 and 3)
    std::uint64_t bufferLength = 0;       // frames in the loop buffer (types 1 and 3); the file's end frame (type 2)
    std::uint64_t startFrame = 0;         // playback start
    std::uint64_t loopLength = 0;         // loopEndFrame - loopStartFrame
    std::uint64_t blendStart = kNoBlend;  // crossfade [blendStart, blendEnd) at the loop's end
    std::uint64_t blendEnd = kNoBlend;
    bool loopSettingsRefused = false;  // the settings could not be played; see CheckLoopParameters

    bool operator==(const LoopControlInfo&) const = default;
};

}  // namespace vorn
