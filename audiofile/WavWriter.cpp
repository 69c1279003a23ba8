/*
 * Streams float samples to disk behind a header whose sizes and channel count are known only at
 * the end. Open writes that header with zeros in those places and leaves the data chunk open; the
 * planar Write interleaves and appends, and the mono and clip overloads feed it after setting the
 * rate and scale. Close then fills in the sizes and writes the format body again. One stored chunk
 * position serves whichever chunk is open, so chunks can't nest. Stream errors collect in failed_
 * instead of being thrown.
 */
#include "audiofile/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "audiofile/WavGuid.h"

namespace vorn {

using namespace private_use;

namespace {

constexpr std::uint32_t kFormatBodyBytes = 40;
constexpr std::uint16_t kFloatBits = 32;
// Valid bits (2 bytes), channel mask (4) and subformat GUID (16) make the 22.
constexpr std::uint16_t kFormatExtensionBytes = 22;
// Interleaved samples are gathered in blocks of this many before writing.
constexpr std::size_t kWriteBlockSamples = 16384;

// Starting above zero keeps 0.5f / peak finite: an infinite scale times a zero sample would be
// NaN. A NaN sample never becomes the peak, since std::max keeps its first argument when the
// comparison is false.
float Peak(const std::vector<float>& samples)
{
    float peak = std::numeric_limits<float>::min();  // silence gives a large finite scale
    for (float x : samples)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

}  // namespace

void WavWriter::Open(const std::string& path)
{
    stream_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!stream_.is_open())
        throw std::invalid_argument("Can't open file " + path);
    failed_ = false;
    channels_ = 0;
    WriteHeader();
    open_ = true;
}

void WavWriter::WriteBytes(const void* data, std::size_t count)
{
    stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
    if (!stream_)
        failed_ = true;
}

void WavWriter::Write(int value)
{
    WriteBytes(&value, sizeof value);
}

void WavWriter::Write(short value)
{
    WriteBytes(&value, sizeof value);
}

void WavWriter::Write(unsigned int value)
{
    WriteBytes(&value, sizeof value);
}

void WavWriter::Write(unsigned short value)
{
    WriteBytes(&value, sizeof value);
}

std::uint64_t WavWriter::EndPosition()
{
    stream_.seekp(0, std::ios::end);
    return static_cast<std::uint64_t>(stream_.tellp());
}

void WavWriter::WriteU32At(std::uint64_t position, std::uint32_t value)
{
    stream_.seekp(static_cast<std::streamoff>(position));
    Write(static_cast<unsigned int>(value));
    stream_.seekp(0, std::ios::end);
}

void WavWriter::EnterRiff(ChunkIds id)
{
    Write(static_cast<unsigned int>(RIFF));
    Write(0u);
    Write(static_cast<unsigned int>(id));
    riffPosition_ = static_cast<std::uint64_t>(stream_.tellp());
}

// The RIFF size leaves out its own id and size field, hence the 8. With 480 stereo frames the
// header takes 68 bytes and the data 3840, so 3900 goes in at offset 4.
void WavWriter::ExitRiff()
{
    WriteU32At(4, static_cast<std::uint32_t>(EndPosition() - 8));
}

void WavWriter::EnterChunk(ChunkIds id)
{
    Write(static_cast<unsigned int>(id));
    Write(0u);
    chunkPosition_ = static_cast<std::uint64_t>(stream_.tellp());
}

void WavWriter::ExitChunk()
{
    const std::uint64_t length = EndPosition() - chunkPosition_;
    // Chunks start on even offsets. The pad byte is not part of the length stored below, but
    // ExitRiff counts it, so it must be written before ExitRiff runs.
    if (length & 1)
    {
        const char pad = 0;
        WriteBytes(&pad, 1);
    }
    WriteU32At(chunkPosition_ - 4, static_cast<std::uint32_t>(length));
}

void WavWriter::WriteHeader()
{
    EnterRiff(WAVE);
    EnterChunk(FMT);
    // Kept for Close, because entering the data chunk moves chunkPosition_ from 20 to 68.
    formatPosition_ = chunkPosition_;
    WriteWavFormat(0);
    ExitChunk();
    EnterChunk(DATA);
}

void WavWriter::WriteWavFormat(std::size_t channels)
{
    const auto blockAlign = static_cast<std::uint16_t>(channels * 4);
    Write(static_cast<unsigned short>(kWaveFormatExtensible));
    Write(static_cast<unsigned short>(channels));
    Write(static_cast<unsigned int>(sampleRate_));
    Write(static_cast<unsigned int>(sampleRate_ * blockAlign));
    Write(static_cast<unsigned short>(blockAlign));
    Write(static_cast<unsigned short>(kFloatBits));
    Write(static_cast<unsigned short>(kFormatExtensionBytes));
    Write(static_cast<unsigned short>(0));  // valid bits per sample
    Write(0u);                              // channel mask
    const WavGuid& guid = WAVE_FORMAT_IEEE_FLOAT;
    Write(static_cast<unsigned int>(guid.data1));
    Write(static_cast<unsigned short>(guid.data2));
    Write(static_cast<unsigned short>(guid.data3));
    // High byte first, unlike the integers above: the last eight bytes of a GUID are stored in
    // plain byte order.
    const std::uint8_t data4[2] = {static_cast<std::uint8_t>(guid.data4 >> 8),
                                   static_cast<std::uint8_t>(guid.data4 & 0xFF)};
    WriteBytes(data4, 2);
    WriteBytes(guid.data5.data(), guid.data5.size());
    static_assert(kFormatBodyBytes == 40);
}

void WavWriter::Write(std::size_t frames, std::size_t channels, const float** data, float scale)
{
    if (channels_ != 0 && channels != channels_)
        throw std::invalid_argument("Number of channels changed.");
    if (channels_ == 0)
        channels_ = channels;
    if (frames == 0 || channels == 0)
        return;

    std::vector<float> block;
    block.reserve(std::min(frames * channels, kWriteBlockSamples * channels));
    // A block counts frames: 20000 stereo frames go out as 32768 samples, then 7232.
    for (std::size_t start = 0; start < frames; start += kWriteBlockSamples)
    {
        const std::size_t end = std::min(frames, start + kWriteBlockSamples);
        block.clear();
        for (std::size_t i = start; i < end; ++i)
        {
            for (std::size_t c = 0; c < channels; ++c)
                block.push_back(scale * data[c][i]);
        }
        WriteBytes(block.data(), block.size() * sizeof(float));
    }
}

void WavWriter::Write(unsigned int sampleRate, const std::vector<float>& samples, bool normalize)
{
    sampleRate_ = sampleRate;
    channels_ = 1;
    const float scale = normalize ? 0.5f / Peak(samples) : 1.0f;
    const float* data = samples.data();
    Write(samples.size(), 1, &data, scale);
}

void WavWriter::Write(const AudioData& clip, bool normalize)
{
    sampleRate_ = static_cast<std::uint32_t>(clip.GetSampleRate());
    channels_ = clip.GetChannelCount();
    float scale = 1.0f;
    // One scale for all channels keeps their balance: peaks of 0.25 and 0.8 give 0.625, and become
    // about 0.156 and 0.5.
    if (normalize)
    {
        float peak = std::numeric_limits<float>::min();
        for (const std::vector<float>& channel : clip.Channels())
            peak = std::max(peak, Peak(channel));
        scale = 0.5f / peak;
    }
    std::vector<const float*> pointers;
    for (const std::vector<float>& channel : clip.Channels())
        pointers.push_back(channel.data());
    Write(static_cast<std::size_t>(clip.GetFrameCount()), clip.GetChannelCount(), pointers.data(), scale);
}

void WavWriter::Close()
{
    if (!open_)
        return;
    open_ = false;
    ExitChunk();
    ExitRiff();
    // Overwrites the same 40 bytes, so the sizes just stored stay right. It comes last because it
    // leaves the write position inside the header.
    stream_.seekp(static_cast<std::streamoff>(formatPosition_));
    WriteWavFormat(channels_);
    // Closing flushes buffered bytes, so a write error may first show here.
    stream_.close();
    if (!stream_)
        failed_ = true;
}

}  // namespace vorn
