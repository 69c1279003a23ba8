/*
 * Reads and writes the player settings as JSON through the member tables, and turns a loop in
 * seconds into frame positions for a file. LoopControlInfo first has CheckLoopParameters cut or
 * refuse the loop, then picks the loop type, the crossfade and the range to hold in memory. The
 * steps build on each other: the type comes from the checked seconds, the buffer from the type and
 * the crossfade.
 */
#include "audiofile/LoopSettings.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "audiofile/FrameCount.h"
#include "framework/json/json_reader.h"
#include "framework/json/json_writer.h"

namespace vorn {

using marlune::json_map;

json_map::storage_type<LoopParameters> LoopParameters::jmap{
    json_map::reference("start", &LoopParameters::start),
    json_map::reference("loopEnable", &LoopParameters::loopEnable),
    json_map::reference("loopStart", &LoopParameters::loopStart),
    json_map::reference("loopEnd", &LoopParameters::loopEnd),
};

json_map::storage_type<TimeSignature> TimeSignature::jmap{
    json_map::reference("numerator", &TimeSignature::numerator),
    json_map::reference("denominator", &TimeSignature::denominator),
};

json_map::storage_type<Timebase> Timebase::jmap{
    json_map::reference("units", &Timebase::units),
    json_map::reference("tempo", &Timebase::tempo),
    json_map::reference("timeSignature", &Timebase::timeSignature),
};

json_map::storage_type<VornPlayerSettings> VornPlayerSettings::jmap{
    json_map::reference("timebase", &VornPlayerSettings::timebase),
    json_map::reference("loopParameters", &VornPlayerSettings::loopParameters),
};

void ReadPlayerSettings(std::string_view json, VornPlayerSettings& settings)
{
    std::istringstream input{std::string(json)};
    marlune::json_reader reader(input, true);
    reader.read(&settings);
}

VornPlayerSettings ParsePlayerSettings(std::string_view json)
{
    VornPlayerSettings settings;
    ReadPlayerSettings(json, settings);
    return settings;
}

std::string WritePlayerSettings(const VornPlayerSettings& settings)
{
    std::ostringstream output;
    marlune::json_writer writer(output, false);
    writer.write(settings);
    return output.str();
}

int GetLoopType(const LoopParameters& loop, float)
{
    if (!loop.loopEnable || loop.loopStart == loop.loopEnd)
        return 0;
    // Playback that starts inside the loop still returns to loopStart, hence the earlier of the
    // two. Start 0 with a loop from 2 to 8 s gives 8, type 1; a loop from 30 to 35 s gives 35 here
    // but 5 below, type 3.
    if (loop.loopEnd - std::min(loop.loopStart, loop.start) < kMaxMemoryLoopSeconds)
        return 1;
    if (loop.loopEnd - loop.loopStart < kMaxMemoryLoopSeconds)
        return 3;
    return 2;
}

std::size_t GetLoopBlendLength(double sampleRate)
{
    const double frames = std::ceil(sampleRate * 0.025);
    // NaN fails both comparisons and gives 0; the upper bound keeps the cast in range. 44100 Hz
    // gives 1102.5, rounded up to 1103.
    return frames > 0 && frames < 1e9 ? static_cast<std::size_t>(frames) : 0;
}

PlayableLoop CheckLoopParameters(const LoopParameters& loop, double duration)
{
    // An unknown or negative duration counts as an empty file, in which only a start of 0 is
    // accepted.
    const double end = std::isfinite(duration) && duration > 0 ? duration : 0;
    const auto inFile = [end](double seconds) { return std::isfinite(seconds) && seconds >= 0 && seconds <= end; };

    PlayableLoop result{loop, false};
    LoopParameters& checked = result.loop;
    bool refused = !inFile(loop.start);
    if (loop.loopEnable)
    {
        checked.loopEnd = std::min(loop.loopEnd, end);
        // The last test catches a loop that lies wholly past the file's end: in a 12 s file, 5 to
        // 20 s is cut to 5 to 12, but 12 to 20 s is refused.
        refused = refused || !std::isfinite(loop.loopStart) || !std::isfinite(loop.loopEnd) || loop.loopStart < 0 ||
                  loop.loopEnd < 0 || loop.loopStart > loop.loopEnd ||
                  (loop.loopStart < loop.loopEnd && loop.loopStart >= checked.loopEnd);
        // Compares the uncut values, so an empty loop is switched off without being refused, even
        // past the file's end.
        if (!refused && loop.loopStart == loop.loopEnd)
            checked.loopEnable = false;
    }
    if (refused)
    {
        // Brings back the loop end as given, undoing the cut above.
        checked = loop;
        checked.loopEnable = false;
        if (!inFile(loop.start))
            checked.start = 0;
        result.refused = true;
        return result;
    }
    // From there playback would never meet the loop end: start 11 with a loop from 2 to 8 s
    // becomes 2.
    if (checked.loopEnable && checked.start >= checked.loopEnd)
        checked.start = checked.loopStart;
    return result;
}

LoopControlInfo::LoopControlInfo(const LoopParameters& loop, double sampleRate, double duration)
{
    const PlayableLoop checked = CheckLoopParameters(loop, duration);
    const LoopParameters& l = checked.loop;
    loopSettingsRefused = checked.refused;

    const double rate = std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 0;
    const std::uint64_t fileEnd = SecondsToFrames(duration, rate);
    startFrame = std::min(SecondsToFrames(l.start, rate), fileEnd);
    if (!l.loopEnable || rate == 0)
        return;

    loopType = GetLoopType(l);
    loopStartFrame = SecondsToFrames(l.loopStart, rate);
    loopEndFrame = SecondsToFrames(l.loopEnd, rate);  // loopStart < loopEnd, so never below loopStartFrame
    loopLength = loopEndFrame - loopStartFrame;
    // Different seconds can round to one frame: at 48 kHz, 1 s and 1.000005 s are both frame
    // 48000.
    if (loopLength == 0)
    {
        loopType = 0;
        return;
    }

    // The crossfade, first rule that fits. Sums instead of differences: a
    // short file must not wrap an unsigned bound.
    const std::uint64_t blend = GetLoopBlendLength(rate);
    const std::uint64_t half = blend / 2;
    // At 48 kHz the blend is 1200 frames, so loops under 6000 frames (125 ms) get an empty
    // crossfade.
    if (loopLength < 5 * blend)
    {
        blendStart = blendEnd = loopEndFrame;  // too short to fade
    }
    else if (loopStartFrame >= blend)
    {
        blendStart = loopEndFrame - blend;  // ends at the loop end, mixing in the frames before the loop start
        blendEnd = loopEndFrame;
    }
    else if (loopStartFrame > half + 1 && loopEndFrame + 1 + half < fileEnd)
    {
        blendStart = loopEndFrame - half;  // centred on the loop end
        blendEnd = blendStart + blend;
    }
    else if (loopEndFrame + 1 + blend < fileEnd)
    {
        blendStart = loopEndFrame;  // runs past the loop end into the frames after it
        blendEnd = loopEndFrame + blend;
    }
    else
    {
        blendStart = blendEnd = loopEndFrame;
    }

    if (loopType == 2)
    {
        bufferStart = 0;
        bufferLength = fileEnd;
        return;
    }
    // Type 1 also holds the lead-in before the loop; type 3 starts at the loop. One blend length
    // more is kept in front, as far as the file has it, for the crossfade. At 48 kHz, a type 3
    // loop from 30 to 35 s starts its buffer at 1438800 and holds 241200 frames, up to blendEnd at
    // 1680000.
    const std::uint64_t firstPlayed = loopType == 1 ? std::min(loopStartFrame, startFrame) : loopStartFrame;
    bufferStart = firstPlayed >= blend ? firstPlayed - blend : 0;
    bufferLength = blendEnd - bufferStart;
}

}  // namespace vorn
