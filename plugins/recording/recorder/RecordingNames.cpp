/*
 * Works out the folder a take goes to and the name it gets. The folder is the host's answer or one
 * of two fallbacks; the name is formatted straight into the caller's buffer, and one that does not
 * fit throws rather than being cut short.
 */
#include "plugins/recording/recorder/RecordingNames.h"

#include <cstdio>
#include <stdexcept>

#include "dsp/TimeMs.h"

namespace vorn {

std::string RecordingsFolder(const ext::FileBrowser* browser, const char* home)
{
    std::string folder = "/tmp";
    if (browser && browser->getUploadFolder)
    {
        if (char* answer = browser->getUploadFolder(browser->handle, "audiorecording"))
        {
            // Copied before freePath gives the host its text back.
            folder = answer;
            if (browser->freePath)
                browser->freePath(browser->handle, answer);
        }
    }
    if (folder.empty())
    {
        // A folder relative to wherever the host happens to run is no place
        // for takes: without a home they go where they go without a browser.
        if (!home || !*home)
            return kDefaultRecordingsFolder;
        folder = home;
        if (folder.back() != '/')
            folder += '/';
        folder += kHomeRecordingsFolder;
    }
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

const char* RecordingExtension(int format)
{
    switch (format)
    {
    case 2: return ".flac";
    case 3: return ".mp3";
    default: return ".wav";
    }
}

void FormatDatetimeFilename(char* buffer, std::size_t size, const char* extension, const char* prefix,
                            std::time_t seconds)
{
    constexpr const char* kTooSmall = "Buffer size is too small";
    // A name like rec-2024-03-05-14-07-09.wav takes 28 bytes with its null; a buffer below 32 is
    // refused even when the name would fit.
    if (size < 32)
        throw std::runtime_error(kTooSmall);
    std::tm local{};
    // If the time cannot be converted, the zeroed fields give 1900-01-00-00-00-00.
    if (!localtime_r(&seconds, &local))
        local = std::tm{};
    const int n = std::snprintf(buffer, size, "%s%04d-%02d-%02d-%02d-%02d-%02d%s", prefix, local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, extension);
    // snprintf returns the full length without the null, so n equal to size already means a lost
    // character.
    if (n < 0 || static_cast<std::size_t>(n) >= size)
        throw std::runtime_error(kTooSmall);
}

void generate_datetime_filename(char* buffer, std::size_t size, const char* extension, const char* prefix)
{
    FormatDatetimeFilename(buffer, size, extension, prefix, static_cast<std::time_t>(timeMs() / 1000));
}

}  // namespace vorn
