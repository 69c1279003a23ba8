// Reads a whole RIFF/WAVE file into a clip: PCM 16, 24 and 32 bits, IEEE
// float 32 and 64 bits, plain or extensible (channel mask, subformat GUID).
// 8-bit PCM is recognised but not read. Runs on the loading thread.
//
// Files come from outside: impossible headers are refused, and no more is
// allocated than the file holds or the caller's frame cap allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "audiofile/AudioData.h"
#include "audiofile/FrameCap.h"
#include "audiofile/InputFile.h"

namespace vorn {

class WavReaderException : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

class WavReader
{
public:
    enum SampleFormat : int
    {
        NoFormat = 0,
        Pcm8 = 1,
        Pcm16 = 2,
        Pcm24 = 3,
        Pcm32 = 4,
        Float32 = 5,
        Float64 = 6,
    };

    // The whole file. Any failure to open it or to make sense of its header
    // becomes std::logic_error "Can't open file " + the quoted path; failures
    // while reading samples pass through. At most `maxFrames` frames are read;
    // `truncated`, when given, tells whether the file held more.
    static AudioData Load(const std::filesystem::path& path);
    static AudioData Load(const std::filesystem::path& path, std::size_t maxFrames, bool* truncated);

    // Opens the file, checks the header, walks the chunks up to the data and
    // leaves the file at the first sample.
    void Open(const std::filesystem::path& path);
    // Reads every sample (up to the frame cap) into `clip`.
    void Read(AudioData& clip);
    std::vector<std::vector<float>> ReadData();
    // Reads `frames` frames into channels[c][offset ...].
    void ReadData(float** channels, std::size_t offset, std::size_t frames);

    // Frames the data chunk holds within the file.
    std::size_t NumberOfFrames() const;
    void SetFrameCap(std::size_t maxFrames) { frameCap_ = maxFrames; }
    // True after a read that stopped at the frame cap.
    bool Truncated() const { return truncated_; }

    std::uint32_t Channels() const { return channels_; }
    std::uint32_t SampleRate() const { return sampleRate_; }
    std::uint32_t ChannelMask() const { return channelMask_; }
    SampleFormat Format() const { return sampleFormat_; }

    [[noreturn]] static void ThrowFileFormatException();

private:
    void EnterRiff();
    void ReadChunks();
    void ReadFormat();
    void CheckFrameLayout() const;
    std::size_t BytesPerSample() const;
    void ConvertBlock(const std::uint8_t* block, float** channels, std::size_t offset, std::size_t frames) const;

    std::uint16_t ReadU16();
    std::uint32_t ReadU32();

    std::vector<std::uint8_t> blockBuffer_;
    InputFile file_;
    SampleFormat sampleFormat_ = NoFormat;
    std::uint32_t channels_ = 0;
    std::uint32_t sampleRate_ = 0;
    std::uint64_t frameSize_ = 0;
    std::uint32_t channelMask_ = 0;
    std::uint64_t chunkStart_ = 0;
    std::uint64_t chunkEnd_ = 0;
    std::uint64_t dataStart_ = 0;
    std::uint64_t dataEnd_ = 0;
    std::size_t frameCap_ = kNoFrameCap;
    bool truncated_ = false;
};

}  // namespace vorn
