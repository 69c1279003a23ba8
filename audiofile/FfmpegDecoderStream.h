// A stream of 32-bit float frames decoded from any audio file by the external
// ffmpeg program, at the caller's channel count and sample rate, from a start
// time on. ffmpeg runs as a child process writing raw little-endian floats into
// a pipe; the stream reads the pipe and hands out whole frames, one buffer per
// channel. Opening forks and reading blocks, so a stream belongs to a
// background thread [background], one thread at a time; several streams may be
// open at once. Each decode runs in a fresh object: an object is opened once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace vorn {

class FfmpegDecoderStream
{
public:
    // Channel counts the stream accepts.
    static constexpr std::int32_t kMaxChannels = 64;
    // Bytes read from the pipe at a time when there are two or more channels.
    static constexpr std::size_t kReadBufferBytes = 4096;

    FfmpegDecoderStream() = default;
    ~FfmpegDecoderStream() { close(); }
    FfmpegDecoderStream(const FfmpegDecoderStream&) = delete;
    FfmpegDecoderStream& operator=(const FfmpegDecoderStream&) = delete;

    // Starts decoding `file` from `startSeconds` (at least 0): opens from frame
    // round(sampleRate x startSeconds), halves away from zero, without a loop.
    void open(const std::filesystem::path& file, std::int32_t channels, std::uint32_t sampleRate, double startSeconds);

    // Starts the decoder and returns as soon as the process exists; a file that
    // ffmpeg cannot read, or a missing ffmpeg, shows as a stream that ends at
    // once. With loopStart != loopEnd ffmpeg also gets a loop filter over
    // [loopStart, loopEnd). Throws std::runtime_error for a file that is not an
    // existing regular file (no process is started), a channel count outside
    // 1 to kMaxChannels, a sample rate of 0, or when the pipe or the process
    // cannot be made.
    void openLoop(const std::filesystem::path& file, std::int32_t channels, std::uint32_t sampleRate,
                  std::uint64_t startFrame, std::uint64_t loopStart, std::uint64_t loopEnd);

    // Blocks until `frames` whole frames are stored (sample c of frame i to
    // channelData[c][i]) or the decoder's output ends; returns the frames
    // stored. A short count means the end: every later call returns 0. Returns
    // 0 at once for 0 frames or a stream that is not open. Allocates nothing.
    std::uint64_t read(float* const* channelData, std::uint64_t frames);

    // While a read waits for the decoder, `check` is asked about ten times a
    // second; true abandons the read, which then ends the stream like the end
    // of the file (a stalled decoder must not hold up its reader for ever).
    void setAbandonCheck(std::function<bool()> check) { abandon = std::move(check); }

    // Closes the pipe, then stops and reaps the decoder: SIGINT, about 20 ms,
    // then SIGKILL. Does nothing on a stream that is new or closed.
    void close();

    std::int32_t channelCount() const { return channels; }
    // The decoder's process id while it is not reaped, else -1.
    pid_t processId() const { return pid; }

private:
    void endOfStream();
    // False when the read is to be abandoned before data arrived.
    bool waitForData();

    std::int32_t channels = 0;
    int fd = -1;
    pid_t pid = -1;
    std::function<bool()> abandon;
};

}  // namespace vorn
