/*
 * Pulls a whole file through the decoder stream into growing per-channel vectors, and lists a
 * folder's files by name prefix in a repeatable order.
 */
#include "audiofile/tests/RecordedFiles.h"

#include <algorithm>
#include <cstddef>
#include <system_error>

#include "audiofile/FfmpegDecoderStream.h"

namespace vorn::test {

std::vector<std::vector<float>> DecodeFile(const std::filesystem::path& path, int channels, std::uint32_t sampleRate)
{
    FfmpegDecoderStream stream;
    stream.open(path, channels, sampleRate, 0);
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
    std::vector<std::vector<float>> chunk(static_cast<std::size_t>(channels), std::vector<float>(4096));
    std::vector<float*> pointers;
    for (auto& c : chunk)
        pointers.push_back(c.data());
    for (;;)
    {
        const std::uint64_t n = stream.read(pointers.data(), 4096);
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c].insert(out[c].end(), chunk[c].begin(), chunk[c].begin() + static_cast<std::ptrdiff_t>(n));
        // A short read marks the end: 10000 frames arrive as 4096, 4096 and 1808. A length that is
        // an exact multiple of 4096 takes one more read, which adds nothing.
        if (n < 4096)
            break;
    }
    return out;
}

std::vector<std::string> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix)
{
    std::vector<std::string> found;
    std::error_code ec;
    // With `ec`, a folder that cannot be opened gives an empty range instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().native().rfind(prefix, 0) == 0)
            found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace vorn::test
