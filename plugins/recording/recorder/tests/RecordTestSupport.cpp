/*
 * Drives a hosted plug-in block by block and inspects the files it leaves behind with an outside
 * program. RecordTake chains Feed, Press and WaitForTake, while Press, WaitForTake and PlayBack
 * run their blocks through RunUntil, which evaluates their predicate after each block. Published
 * paths are found by polling the notifications the instance has gathered. ProbeFile gets its text
 * from Output, which starts the program, drains its pipe and throws on failure.
 */
#include "plugins/recording/recorder/tests/RecordTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "audiofile/ProgramLauncher.h"

namespace vorn::test::recorder {

Channels Tone(int channels, std::size_t frames)
{
    // About 0.501 of full scale. At 48000 frames a second one period is 48 frames, so the sine
    // starts at exactly 0 and the cosine at its peak.
    const double amplitude = std::pow(10.0, -6.0 / 20.0);
    Channels audio(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double phase = 2 * M_PI * 1000.0 * static_cast<double>(i) / kRate;
        audio[0][i] = static_cast<float>(amplitude * std::sin(phase));
        if (channels > 1)
            audio[1][i] = static_cast<float>(amplitude * std::cos(phase));
    }
    return audio;
}

Channels Feed(host::PluginInstance& p, const Channels& audio, std::uint32_t block,
              const std::function<void(std::uint64_t)>& before)
{
    const std::size_t frames = audio[0].size();
    Channels out(p.AudioOutputCount());
    std::uint64_t b = 0;
    for (std::size_t done = 0; done < frames; done += block, ++b)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
        if (before)
            before(b);
        // Inputs beyond the channels of `audio` repeat its last channel, so mono audio fills both
        // sides of a stereo plug-in. `audio` must hold at least one channel. The last block may be
        // short: 9600 frames in blocks of 256 end with one of 128.
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            std::copy_n(audio[std::min<std::size_t>(k, audio.size() - 1)].begin() + static_cast<std::ptrdiff_t>(done),
                        n, p.AudioIn(k));
        p.Run(n);
        for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
            out[k].insert(out[k].end(), p.AudioOut(k), p.AudioOut(k) + n);
    }
    return out;
}

bool RunUntil(host::PluginInstance& p, const std::function<bool()>& done, std::uint32_t block)
{
    // Real time, not the host's test clock, which stands still when `block` is 0 and would then
    // never reach a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWatchdogSeconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            std::fill_n(p.AudioIn(k), std::max<std::uint32_t>(block, 1), 0.0f);
        // The block runs before the first check, so `done` sees fresh outputs and at least one
        // block is processed even if it would have held already.
        p.Run(block);
        if (done())
            return true;
        // Room for the background thread; the audio itself is not paced.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void Press(host::PluginInstance& p, const char* button, std::uint32_t block)
{
    p.SetControl(button, 1.0f);
    // A predicate that holds at once makes this exactly one block. The release below is only a
    // control value; the plug-in sees it when the caller runs the next block.
    RunUntil(
        p, [] { return true; }, block);
    p.SetControl(button, 0.0f);
}

std::string LastAudioFile(const host::PluginInstance& p)
{
    const auto sent = NotificationsOf(p, uris::kRecordAudioFile);
    return sent.empty() ? "<none>" : sent.back().text;
}

std::string WaitForTake(host::PluginInstance& p, std::uint32_t block)
{
    // Only notifications past this count are considered, so the path of an earlier take is not
    // mistaken for the new one. Clearing the notifications while waiting would upset the index.
    const std::size_t before = NotificationsOf(p, uris::kRecordAudioFile).size();
    std::string take;
    RunUntil(
        p,
        [&] {
            const auto sent = NotificationsOf(p, uris::kRecordAudioFile);
            // Empty paths are skipped, as the recorder also publishes an emptied audio file. If
            // several paths arrive in one block, the last one is returned.
            for (std::size_t i = before; i < sent.size(); ++i)
                if (!sent[i].text.empty())
                    take = sent[i].text;
            return !take.empty();
        },
        block);
    return take;
}

std::string RecordTake(host::PluginInstance& p, const Channels& audio, std::uint32_t block, std::uint32_t waitBlock)
{
    Feed(p, audio, block, [&](std::uint64_t b) { p.SetControl("record", b == 0 ? 1.0f : 0.0f); });
    Press(p, "stop", waitBlock);
    return WaitForTake(p, waitBlock);
}

Channels PlayBack(host::PluginInstance& p, std::size_t frames, std::uint32_t block)
{
    Channels out(p.AudioOutputCount());
    bool started = false;
    p.SetControl("play", 1.0f);
    RunUntil(
        p,
        [&] {
            // Runs after the first block, so play is held for that block alone, then stays
            // released.
            p.SetControl("play", 0.0f);
            // Frame 0 of a sine is 0 even when playing, so frame 1 is tested: for Tone it is about
            // 0.065. The take must therefore start on a block boundary to be returned from its
            // first frame.
            started |= p.AudioOut(0)[1] != 0.0f;
            if (started)
                for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
                    out[k].insert(out[k].end(), p.AudioOut(k), p.AudioOut(k) + block);
            return out[0].size() >= frames;
        },
        block);
    // Whole blocks were collected: 9600 frames in blocks of 256 give 38 blocks, or 9728 frames,
    // cut back to 9600 here.
    for (auto& c : out)
        c.resize(std::min(c.size(), frames));
    return out[0].size() == frames ? out : Channels{};
}

namespace {

// The program's standard output (standard error discarded); throws when it
// cannot run or fails.
std::string Output(const char* program, std::vector<std::string> args)
{
    int ends[2];
    // Close-on-exec keeps the child from inheriting the read end.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int writeEnd = MoveAboveStandardDescriptors(ends[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    // `args` is a by-value copy, which gives writable strings whose pointers stay valid until the
    // function returns. The list must end with a null pointer.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = StartProgram(program, argv.data(), ChildOutput{writeEnd, true, false});
    ::close(writeEnd);
    std::string out;
    char chunk[4096];
    // End of file arrives only when every write end is closed, which is why the parent has closed
    // its own first. Reading comes before waiting, since a child blocked on a full pipe would
    // never exit.
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(n));
    ::close(ends[0]);
    const auto status = pid > 0 ? WaitForProgram(pid) : std::nullopt;
    // A program that did not start, has no status or exits with anything but 0 throws. The message
    // names the last argument, so callers put the file there.
    if (!status || *status != 0)
        throw std::runtime_error(std::string(program) + " failed on " + args.back());
    return out;
}

}  // namespace

Probe ProbeFile(const std::string& path)
{
    const std::string text = Output(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate:format=duration",
                             "-of", "default=noprint_wrappers=1", ExternalFileArgument(path)});
    // Each line reads like "channels=2" and is split at its first '='. A key ffprobe leaves out
    // becomes an empty text, hence 0 in the numeric fields.
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    Probe probe;
    probe.codec = values["codec_name"];
    probe.channels = std::atoi(values["channels"].c_str());
    probe.sampleRate = std::atoi(values["sample_rate"].c_str());
    probe.duration = std::atof(values["duration"].c_str());
    return probe;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    if (const char* old = std::getenv(name))
    {
        // Tells a variable that was unset from one set to an empty text, so the destructor can
        // restore either. The value is copied because setenv may invalidate the pointer from
        // getenv.
        had_ = true;
        old_ = old;
    }
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace vorn::test::recorder
