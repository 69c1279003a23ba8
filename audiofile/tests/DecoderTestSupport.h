// Shared pieces of the decoder tests: stand-in programs, WAV files with known
// samples, and counts of the process's descriptors and children.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// Writes an executable script in `folder` that runs the stand-in program
// (tests/StandIn.cpp) with `options`, then "--" and the arguments it was given.
std::filesystem::path WriteStandIn(const std::filesystem::path& folder, const std::string& name,
                                   const std::vector<std::string>& options);

// The arguments a stand-in run with --log wrote.
std::vector<std::string> ReadArgumentLog(const std::filesystem::path& log);

// Lines in a stand-in's --count file: how many times it ran.
int CountRuns(const std::filesystem::path& countFile);

// A 16-bit PCM WAV whose samples are the returned interleaved values.
std::vector<std::int16_t> WriteWav16(const std::filesystem::path& path, std::uint32_t sampleRate, int channels,
                                     std::uint32_t frames, std::uint32_t seed = 12345);

// Entries of /proc/self/fd.
int OpenDescriptorCount();

// Children of every thread of this process, zombies included.
int ChildProcessCount();

// Runs `work` on a thread and waits at most `limit` for it: a liveness check,
// not a timing. Returns how long it took, or nothing when it did not finish
// (the thread is left behind).
std::optional<std::chrono::duration<double, std::milli>> RunWithWatchdog(std::function<void()> work,
                                                                         std::chrono::seconds limit);

inline constexpr std::chrono::seconds kWatchdog{60};

}  // namespace vorn::test
