#include "audiofile/tests/DecoderTestSupport.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

namespace vorn::test {

namespace {

// Inside single quotes the shell treats every character literally except the quote itself, so that
// one closes the string, is escaped and reopens it: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Writes the lowest byte first: 44100 is 0xAC44, so four bytes come out as 44 AC 00 00.
void PutLittleEndian(std::ostream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::filesystem::path WriteStandIn(const std::filesystem::path& folder, const std::string& name,
                                   const std::vector<std::string>& options)
{
    const std::filesystem::path script = folder / name;
    {
        // The inner block closes the stream before the script is used; a file still open for
        // writing cannot be executed.
        std::ofstream out(script);
        out << "#!/bin/sh\nexec " << ShellQuoted(VORN_DECODER_STANDIN);
        for (const std::string& option : options)
            out << ' ' << ShellQuoted(option);
        out << " -- \"$@\"\n";
    }
    ::chmod(script.c_str(), 0755);
    return script;
}

std::vector<std::string> ReadArgumentLog(const std::filesystem::path& log)
{
    std::ifstream in(log, std::ios::binary);
    std::vector<std::string> args;
    // Arguments end in a null byte, so one that contains spaces or line breaks stays whole.
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    return args;
}

int CountRuns(const std::filesystem::path& countFile)
{
    std::ifstream in(countFile);
    int runs = 0;
    for (std::string line; std::getline(in, line);)
        ++runs;
    return runs;
}

std::vector<std::int16_t> WriteWav16(const std::filesystem::path& path, std::uint32_t sampleRate, int channels,
                                     std::uint32_t frames, std::uint32_t seed)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    std::uint32_t state = seed;
    for (auto& sample : samples)
    {
        // Unsigned arithmetic wraps, so a given seed yields the same samples on each run.
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(state >> 16);
    }
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream out(path, std::ios::binary);
    out << "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 100 stereo frames are 400 data bytes, which
    // gives 436.
    PutLittleEndian(out, 36 + dataBytes, 4);
    out << "WAVEfmt ";
    PutLittleEndian(out, 16, 4);
    PutLittleEndian(out, 1, 2);
    PutLittleEndian(out, static_cast<std::uint32_t>(channels), 2);
    PutLittleEndian(out, sampleRate, 4);
    PutLittleEndian(out, sampleRate * static_cast<std::uint32_t>(channels) * 2, 4);
    PutLittleEndian(out, static_cast<std::uint32_t>(channels) * 2, 2);
    PutLittleEndian(out, 16, 2);
    out << "data";
    PutLittleEndian(out, dataBytes, 4);
    for (const std::int16_t sample : samples)
        PutLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
    return samples;
}

int OpenDescriptorCount()
{
    int count = 0;
    // The iterator's own descriptor is counted too, so compare two results rather than reading one
    // as exact.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

int ChildProcessCount()
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream children(task.path() / "children");
        for (std::string pid; children >> pid;)
            ++count;
    }
    return count;
}

std::optional<std::chrono::duration<double, std::milli>> RunWithWatchdog(std::function<void()> work,
                                                                         std::chrono::seconds limit)
{
    // Shared with the worker, so the promise still exists if the work finishes after this function
    // has given up.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([work = std::move(work), done] {
        work();
        done->set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready)
    {
        // Destroying a joinable std::thread would terminate the program.
        worker.detach();
        return std::nullopt;
    }
    worker.join();
    return std::chrono::steady_clock::now() - start;
}

}  // namespace vorn::test
