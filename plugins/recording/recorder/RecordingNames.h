// Where the recorders put their takes and what they call them: the folder the
// host's file browser gives for recordings (else /tmp/), and names made of the
// local date and time, "rec-2024-03-05-14-07-09.wav".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "framework/HostExtensions.h"

namespace vorn {

// Folder of recordings without a host file browser, or when it has none.
inline constexpr const char* kDefaultRecordingsFolder = "/tmp/";
// Below the user's home folder when the file browser answers with an empty text.
inline constexpr const char* kHomeRecordingsFolder = "Music/VorN Recordings/";

// [instantiation] The folder, always ending in '/': the browser's upload
// folder for "audiorecording" (its text given back through freePath); an
// empty answer means <home>/Music/VorN Recordings/; no browser, no function
// or a null answer /tmp/. `home` is the HOME variable (may be null); without
// a home the folder is /tmp/ as well, never one relative to the host's
// working folder.
std::string RecordingsFolder(const ext::FileBrowser* browser, const char* home);

// The extension of a take in `format` (vorn::OutputFormat's values): ".flac"
// for 2, ".mp3" for 3, ".wav" otherwise.
const char* RecordingExtension(int format);

// [any] Writes prefix, local date and time of `seconds` since the epoch and
// extension into `buffer` ("%s%04d-%02d-%02d-%02d-%02d-%02d%s"). Throws
// std::runtime_error("Buffer size is too small") for a buffer below 32 bytes
// or a name that does not fit. Allocates nothing.
void FormatDatetimeFilename(char* buffer, std::size_t size, const char* extension, const char* prefix,
                            std::time_t seconds);

// [any] The same at the current time (the host's test clock in test builds).
void generate_datetime_filename(char* buffer, std::size_t size, const char* extension, const char* prefix);

}  // namespace vorn
