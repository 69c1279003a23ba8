// One recording of the file engine, from its first sample to its finished
// file. The samples go to a 32-bit float WAV ("temp_*.wav") beside the target,
// or in the system's temporary folder when a header written there does not
// reach the disk. Its header is brought up to date every two seconds of
// audio, data synced first, so that a take cut short by a crash, a kill or a
// power loss opens in any audio tool. A take whose folder disappears or
// fills is copied out to the system's temporary folder, before its file is
// closed, and goes on there. The
// target's name is reserved at the start ("-1", "-2", ... when taken), so
// that two takes never share a file and the converter only ever overwrites
// its own placeholder. Finish converts the take with ffmpeg, started with an
// argument vector and no shell; a take that cannot be converted is kept, as
// the float WAV, under a name beside the target, never deleted. [background]
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/util/TemporaryFile.h"

namespace vorn {

class AudioFileBuffer;

// The format a take is converted to; its file extension is the caller's choice.
enum class OutputFormat : std::int32_t
{
    Wav16 = 0,     // 16-bit PCM WAV
    WavFloat = 1,  // 32-bit float WAV
    Flac = 2,
    Mp3 = 3,
};

// The converter's arguments that select the format (an unknown value gives
// none, and the converter then picks by the file's extension).
std::vector<std::string> FormatArguments(OutputFormat format);

// Reserves `path`, else "stem-1.ext", "stem-2.ext", ... beside it, by creating
// the file exclusively (empty). Returns the reserved path, or an empty path
// with `error` set (the errno of the last attempt) when none could be made.
std::filesystem::path ReserveUniqueName(const std::filesystem::path& path, int& error);

class RecordingTake
{
public:
    // Opens the take. Throws std::runtime_error("Failed to open temporary file
    // for recording.") when no folder takes it.
    RecordingTake(const std::filesystem::path& target, OutputFormat format, int channels, unsigned sampleRate);
    // Finishes a take that was not finished (the result is lost to the caller,
    // the audio is not).
    ~RecordingTake();
    RecordingTake(const RecordingTake&) = delete;
    RecordingTake& operator=(const RecordingTake&) = delete;

    // Appends `frames` frames of the buffer's first one or two channels.
    // When the disk refuses, the take moves to the system's temporary folder
    // (once) and goes on; when that fails too, throws
    // std::runtime_error("Failed to write to temporary file. " + the system's
    // error text); the take stays open for Finish.
    void Write(const AudioFileBuffer& buffer, std::size_t frames);

    // Appends `frames` frames of silence (audio that reached the background
    // thread too late); throws like Write.
    void WriteSilence(std::uint64_t frames);

    struct Result
    {
        bool converted = false;
        std::filesystem::path path;  // the converted file, or the kept take
        std::string message;         // why the conversion failed (the converter's command line among it)
        std::string output;          // the converter's output (its last part)
        // Set when the take could not be kept whole: how much is lost and
        // where any part of it is (`path` then names no take).
        std::string lost;
    };
    // Closes the take and converts it; once.
    Result Finish();

    bool Finished() const { return finished; }
    const std::filesystem::path& TargetPath() const { return target; }
    // The reserved final name (empty when none could be reserved).
    const std::filesystem::path& ReservedPath() const { return reserved; }
    const std::filesystem::path& RawPath() const { return raw->Path(); }
    // The take moved to the system's temporary folder (its folder disappeared or filled).
    bool Relocated() const { return relocated; }
    std::uint64_t FramesWritten() const { return frames; }
    std::uint64_t SilenceWritten() const { return silence; }

private:
    bool WriteHeader();
    // Writes whole frames; false (the file holding whole frames only) when the disk refuses.
    bool WriteFrames(const float* interleaved, std::size_t count);
    void WriteOrMove(const float* interleaved, std::size_t count);
    void UpdateHeaderIfDue();
    bool Unlinked() const;
    bool Relocate();
    std::filesystem::path KeepRaw();

    std::filesystem::path target;
    std::filesystem::path reserved;
    int reserveError = 0;
    OutputFormat format;
    int channels;
    unsigned sampleRate;
    std::unique_ptr<marlune::TemporaryFile> raw;
    int fd = -1;
    std::uint64_t frames = 0;
    std::uint64_t headerFrames = 0;  // frames the header on disk counts
    bool relocated = false;
    std::filesystem::path partial;  // a part of a take that could not be copied whole
    std::uint64_t partialFrames = 0;
    std::uint64_t silence = 0;
    bool finished = false;
};

}  // namespace vorn
