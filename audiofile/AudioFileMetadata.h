// How long an audio file is and what its common tags say, from the external
// ffprobe program, with a process-wide cache of the last 100 files described
// (keyed by path and last-write time, so a rewritten file is read again).
// Lookups may start a process and wait for it: ordinary threads only, never
// the audio thread. [background]
#pragma once

#include <filesystem>
#include <string>

namespace vorn {

struct AudioFileMetadata
{
    AudioFileMetadata() = default;
    // Runs ffprobe on the file. Throws std::runtime_error for a path that is
    // not an existing regular file ("File not found: ", "Not a regular file: "
    // and the path; no process starts), when the process cannot be started
    // ("Failed to process file."), when ffprobe fails or is killed ("Invalid
    // file format."), for output that is not JSON ("Invalid metadata."), for
    // JSON that is not an object ("Invalid metadata format for file: " and the
    // path), and for a duration that is missing ("Invalid file format."), not a
    // number, not finite or not above 0 ("Invalid duration in metadata for
    // file: " and the path); std::logic_error when "format" is missing ("Not
    // found.") or not an object ("Content type is not valid.").
    explicit AudioFileMetadata(const std::filesystem::path& file);

    std::filesystem::path path;
    double duration = 0;  // seconds, above 0 in every object built from a file
    // Tags as ffprobe gives them (UTF-8, untrimmed); empty when the file has none.
    std::string artist;
    std::string albumArtist;
    std::string title;
    std::string album;
    std::string date;
    std::string year;
    std::string track;
    std::string disc;
    std::string totalTracks;
};

// The cached description when the file's path and last-write time are known,
// else a new one, cached. Throws what the constructor throws, and the
// filesystem library's error when the last-write time cannot be read (a
// missing file), before any process starts. Lookups are served one at a time.
AudioFileMetadata GetAudioFileMetadata(const std::filesystem::path& file);

// GetAudioFileMetadata(file).duration, in seconds.
double GetAudioFileDuration(const std::filesystem::path& file);

}  // namespace vorn
