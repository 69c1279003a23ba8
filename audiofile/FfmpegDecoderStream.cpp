#include "audiofile/FfmpegDecoderStream.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "audiofile/ExternalPrograms.h"
#include "audiofile/FrameCount.h"
#include "audiofile/ProgramLauncher.h"

namespace vorn {

namespace {

// "%f" without the locale: a host that sets a comma-decimal locale must not
// change what ffmpeg reads.
std::string SixDecimals(double value)
{
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
    return std::string(text.data(), result.ptr);
}

std::vector<std::string> DecoderArguments(const char* program, const std::filesystem::path& file, std::int32_t channels,
                                          std::uint32_t sampleRate, std::uint64_t startFrame, std::uint64_t loopStart,
                                          std::uint64_t loopEnd, int outputFd)
{
    std::vector<std::string> args{program, "-i", ExternalFileArgument(file), "-ss",
                                  SixDecimals(static_cast<double>(startFrame) / static_cast<double>(sampleRate))};
    if (loopStart != loopEnd)
    {
        // aloop is the audio form of the loop filter; the video one refuses audio input.
        args.push_back("-filter_complex");
        args.push_back("aloop=loop=-1:size=" + std::to_string(loopEnd - loopStart) +
                       ":start=" + std::to_string(loopStart));
    }
    for (const char* arg : {"-f", "f32le", "-acodec", "pcm_f32le", "-ac"})
        args.push_back(arg);
    args.push_back(std::to_string(channels));
    args.push_back("-ar");
    args.push_back(std::to_string(sampleRate));
    args.push_back("pipe:" + std::to_string(outputFd));
    return args;
}

// One read of the pipe, repeated when a signal interrupts it; 0 at the end
// of the stream and on an error, which end the stream alike.
std::size_t ReadPipe(int fd, void* into, std::size_t bytes)
{
    for (;;)
    {
        const ssize_t n = ::read(fd, into, bytes);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

}  // namespace

void FfmpegDecoderStream::open(const std::filesystem::path& file, std::int32_t channels, std::uint32_t sampleRate,
                               double startSeconds)
{
    const std::uint64_t startFrame = SecondsToFrames(startSeconds, sampleRate);
    openLoop(file, channels, sampleRate, startFrame, 0, 0);
}

void FfmpegDecoderStream::openLoop(const std::filesystem::path& file, std::int32_t channels, std::uint32_t sampleRate,
                                   std::uint64_t startFrame, std::uint64_t loopStart, std::uint64_t loopEnd)
{
    if (channels < 1 || channels > kMaxChannels)
        throw std::runtime_error("Invalid channel count.");
    if (sampleRate == 0)
        throw std::runtime_error("Invalid sample rate.");
    RequireRegularFile(file);
    close();  // a second open must not lose the first decoder

    this->channels = channels;
    int ends[2];
    if (external::CreatePipe(ends) != 0)
        throw std::runtime_error("Failed to create decoder pipe.");
    ends[1] = MoveAboveStandardDescriptors(ends[1]);
    if (ends[1] < 0)
    {
        ::close(ends[0]);
        throw std::runtime_error("Failed to create decoder pipe.");
    }

    const char* program = external::FfmpegProgram();
    std::vector<std::string> args =
        DecoderArguments(program, file, channels, sampleRate, startFrame, loopStart, loopEnd, ends[1]);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t child = StartProgram(args[0].c_str(), argv.data(), ChildOutput{ends[1], false});
    ::close(ends[1]);
    if (child < 0)
    {
        ::close(ends[0]);
        throw std::runtime_error("Failed to fork ffmpeg process.");
    }
    fd = ends[0];
    pid = child;
}

std::uint64_t FfmpegDecoderStream::read(float* const* channelData, std::uint64_t frames)
{
    if (fd == -1 || frames == 0)
        return 0;
    const std::size_t channelCount = static_cast<std::size_t>(channels);
    const std::size_t frameBytes = channelCount * sizeof(float);

    if (channelCount == 1)
    {
        // Straight into the caller's buffer; a sample split across two reads
        // is completed by the next one, since each asks for all that is missing.
        auto* bytes = reinterpret_cast<unsigned char*>(channelData[0]);
        const std::size_t wanted = frames * frameBytes;
        std::size_t received = 0;
        while (received < wanted)
        {
            const std::size_t n = waitForData() ? ReadPipe(fd, bytes + received, wanted - received) : 0;
            if (n == 0)
            {
                endOfStream();
                break;
            }
            received += n;
        }
        return received / frameBytes;
    }

    // De-interleave through a stack buffer that holds whole frames; the bytes
    // of a frame split across reads stay at its front for the next read.
    unsigned char buffer[kReadBufferBytes];
    const std::uint64_t bufferFrames = kReadBufferBytes / frameBytes;
    std::uint64_t stored = 0;
    std::size_t pending = 0;
    while (stored < frames)
    {
        const std::size_t ask =
            static_cast<std::size_t>(std::min(frames - stored, bufferFrames)) * frameBytes - pending;
        const std::size_t n = waitForData() ? ReadPipe(fd, buffer + pending, ask) : 0;
        if (n == 0)
        {
            endOfStream();
            break;
        }
        pending += n;
        const std::size_t wholeFrames = pending / frameBytes;
        const unsigned char* sample = buffer;
        for (std::size_t i = 0; i < wholeFrames; ++i)
            for (std::size_t c = 0; c < channelCount; ++c, sample += sizeof(float))
                std::memcpy(&channelData[c][stored + i], sample, sizeof(float));
        stored += wholeFrames;
        const std::size_t used = wholeFrames * frameBytes;
        pending -= used;
        if (pending > 0)
            std::memmove(buffer, buffer + used, pending);
    }
    return stored;
}

bool FfmpegDecoderStream::waitForData()
{
    if (!abandon)
        return true;
    for (;;)
    {
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, 100);
        if (n > 0 || (n < 0 && errno != EINTR))
            return true;  // data, end of file or an error: the read tells which
        if (abandon())
            return false;
    }
}

void FfmpegDecoderStream::endOfStream()
{
    ::close(fd);
    fd = -1;
}

void FfmpegDecoderStream::close()
{
    if (fd != -1)
    {
        ::close(fd);
        fd = -1;
    }
    if (pid != -1)
    {
        StopProgram(pid);
        pid = -1;
    }
}

}  // namespace vorn
