// Reading back what a recording wrote, for the file engine's and the
// recorders' tests: the files a take left in a folder, and their audio
// decoded by ffmpeg (through the decoder stream the build links: the real one
// or its test twin).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test {

// The file decoded to floats at `channels` and `sampleRate`, channel by channel.
std::vector<std::vector<float>> DecodeFile(const std::filesystem::path& path, int channels,
                                           std::uint32_t sampleRate = 48000);

// Files in `folder` whose names start with `prefix`, sorted; none when the
// folder cannot be read.
std::vector<std::string> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace vorn::test
