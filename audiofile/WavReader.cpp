/*
 * Reads a WAV file into one float vector per channel. Load first opens the file, which walks the
 * chunks, takes the layout from the format chunk and stops at the data chunk; it then reads the
 * samples in blocks and converts them. Open has to come before Read, since it sets the data range,
 * frame size and sample format that reading relies on. Header errors leave Load as
 * std::logic_error naming the file, while errors from reading the samples pass through unchanged.
 */
#include "audiofile/WavReader.h"

#include <algorithm>
#include <cstring>

#include "audiofile/QuotedPath.h"
#include "audiofile/SampleRateRange.h"
#include "audiofile/WavConstants.h"
#include "audiofile/WavGuid.h"

namespace vorn {

using namespace private_use;

namespace {

[[noreturn]] void ThrowUnexpectedEnd()
{
    throw std::length_error("Unexpected end of file.");
}

[[noreturn]] void ThrowUnsupportedSampleFormat()
{
    throw WavReaderException("Unsupported sample format.");
}

// An 8-bit file passes here and can be opened; it is refused only when ReadData is asked for its
// samples.
WavReader::SampleFormat PcmFormat(std::uint16_t bits)
{
    switch (bits)
    {
    case 8: return WavReader::Pcm8;
    case 16: return WavReader::Pcm16;
    case 24: return WavReader::Pcm24;
    case 32: return WavReader::Pcm32;
    default: ThrowUnsupportedSampleFormat();
    }
}

WavReader::SampleFormat FloatFormat(std::uint16_t bits)
{
    switch (bits)
    {
    case 32: return WavReader::Float32;
    case 64: return WavReader::Float64;
    default: ThrowUnsupportedSampleFormat();
    }
}

// Goes through memcpy because a sample may start at an address not aligned for T. The bytes are
// not swapped, so the value is right only on a little-endian machine.
template <typename T>
T LoadLittleEndian(const std::uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

}  // namespace

AudioData WavReader::Load(const std::filesystem::path& path)
{
    return Load(path, kNoFrameCap, nullptr);
}

// `truncated` may be null. It is written only after a successful read, so it keeps its old value
// when this throws.
AudioData WavReader::Load(const std::filesystem::path& path, std::size_t maxFrames, bool* truncated)
{
    AudioData clip;
    WavReader reader;
    reader.SetFrameCap(maxFrames);
    try
    {
        reader.Open(path);
    }
    catch (const SampleRateRefused& e)
    {
        // Caught ahead of std::exception, from which it derives, so that the refused rate stays in
        // the message.
        throw std::logic_error(std::string(e.what()) + " " + QuotedPath(path));
    }
    catch (const std::exception&)
    {
        throw std::logic_error("Can't open file " + QuotedPath(path));
    }
    reader.Read(clip);
    if (truncated != nullptr)
        *truncated = reader.Truncated();
    return clip;
}

void WavReader::ThrowFileFormatException()
{
    throw WavReaderException("Invalid file format.");
}

std::uint16_t WavReader::ReadU16()
{
    std::uint8_t b[2];
    if (!file_.ReadExactly(b, 2))
        ThrowUnexpectedEnd();
    return LoadLittleEndian<std::uint16_t>(b);
}

std::uint32_t WavReader::ReadU32()
{
    std::uint8_t b[4];
    if (!file_.ReadExactly(b, 4))
        ThrowUnexpectedEnd();
    return LoadLittleEndian<std::uint32_t>(b);
}

void WavReader::Open(const std::filesystem::path& path)
{
    if (!file_.Open(path))
        throw WavReaderException("Can't open file. (" + QuotedPath(path));
    EnterRiff();
    ReadChunks();
    // A data size past the end of the file is cut to what the file holds.
    dataEnd_ = std::min(dataEnd_, file_.Size());
    // Keeps the start at or before the cut end, so that the unsigned subtraction in NumberOfFrames
    // cannot wrap.
    dataStart_ = std::min(dataStart_, dataEnd_);
    file_.Seek(dataStart_);
}

void WavReader::EnterRiff()
{
    if (ReadU32() != RIFF)
        ThrowFileFormatException();
    const std::uint32_t riffSize = ReadU32();
    if (ReadU32() != WAVE)
        ThrowFileFormatException();
    chunkStart_ = file_.Position();
    // The RIFF size does not count its own identifier and size field, hence the 8: a size of 36
    // ends the chunks at byte 44.
    chunkEnd_ = 8 + static_cast<std::uint64_t>(riffSize);
}

void WavReader::ReadChunks()
{
    // Every step moves on by at least a chunk header, so the walk ends; a
    // RIFF size past the end of the file ends it with a short read.
    file_.Seek(chunkStart_);
    while (file_.Position() < chunkEnd_)
    {
        const std::uint32_t id = ReadU32();
        const std::uint32_t size = ReadU32();
        const std::uint64_t body = file_.Position();
        if (id == DATA)
        {
            // Only the range is noted here. The walk stops at this chunk, so a format chunk has to
            // come before it to be read.
            dataStart_ = body;
            dataEnd_ = body + size;
            break;
        }
        if (id == FMT)
            ReadFormat();
        // Seeks from the start of the body, however much ReadFormat consumed, and skips the pad
        // byte after an odd size: a 5-byte body at 20 leads to 26.
        file_.Seek(body + size + (size & 1));
    }
    file_.Seek(dataStart_);
}

void WavReader::ReadFormat()
{
    const std::uint16_t tag = ReadU16();
    const std::uint16_t channels = ReadU16();
    const std::uint32_t sampleRate = ReadU32();
    (void)ReadU32();  // bytes per second
    const std::uint16_t blockAlign = ReadU16();
    const std::uint16_t bits = ReadU16();
    std::uint32_t mask = 0;

    if (tag == kWaveFormatExtensible)
    {
        // The 22 bytes are the ones read below: 2 for the valid bits, 4 for the mask and 16 for
        // the GUID.
        if (ReadU16() < kMinExtensionSize)
            ThrowFileFormatException();
        (void)ReadU16();  // valid bits per sample
        mask = ReadU32();
        WavGuid subformat;
        subformat.data1 = ReadU32();
        subformat.data2 = ReadU16();
        subformat.data3 = ReadU16();
        std::uint8_t tail[8];
        if (!file_.ReadExactly(tail, sizeof tail))
            throw std::domain_error("End of file.");
        // The last eight GUID bytes are stored in text order, unlike the little-endian fields
        // before them. The first byte therefore goes high, and 0x80, 0x00 gives 0x8000, as WavGuid
        // parses it from "8000".
        subformat.data4 = static_cast<std::uint16_t>((tail[0] << 8) | tail[1]);
        std::copy(tail + 2, tail + 8, subformat.data5.begin());

        if (subformat == WAVE_FORMAT_PCM)
            sampleFormat_ = PcmFormat(bits);
        else if (subformat == WAVE_FORMAT_IEEE_FLOAT)
            sampleFormat_ = FloatFormat(bits);
        // Any other subformat keeps the format unknown: reading the data fails.
    }
    else if (tag == kWaveFormatPcm)
    {
        sampleFormat_ = PcmFormat(bits);
    }
    else if (tag == kWaveFormatIeeeFloat)
    {
        sampleFormat_ = FloatFormat(bits);
    }
    else
    {
        ThrowUnsupportedSampleFormat();
    }

    if (!FileSampleRateAccepted(sampleRate))
        throw SampleRateRefused(sampleRate);
    channels_ = channels;
    sampleRate_ = sampleRate;
    frameSize_ = blockAlign;
    channelMask_ = mask;
    // Has to follow the assignments, because it checks the members and not the locals.
    CheckFrameLayout();
}

// Headers no real file has, which would make the sample walk divide by zero,
// read past its buffer or never advance.
void WavReader::CheckFrameLayout() const
{
    if (channels_ == 0)
        ThrowFileFormatException();
    if (sampleFormat_ == NoFormat)
        return;
    // A frame may be larger than its samples but not smaller: six 24-bit channels need 18 bytes,
    // so a block align of 16 is refused and 20 passes as padded.
    const std::uint64_t frameBytes = static_cast<std::uint64_t>(channels_) * BytesPerSample();
    if (frameBytes > kReadBlockBytes || frameSize_ < frameBytes)
        ThrowFileFormatException();
}

std::size_t WavReader::BytesPerSample() const
{
    switch (sampleFormat_)
    {
    case Pcm8: return 1;
    case Pcm16: return 2;
    case Pcm24: return 3;
    case Pcm32:
    case Float32: return 4;
    case Float64: return 8;
    default: return 0;
    }
}

std::size_t WavReader::NumberOfFrames() const
{
    if (frameSize_ == 0)
        return 0;
    // Rounds down, so an incomplete last frame is left out: 10 bytes at 4 per frame give 2 frames.
    return static_cast<std::size_t>((dataEnd_ - dataStart_) / frameSize_);
}

void WavReader::Read(AudioData& clip)
{
    clip.SetSampleRate(sampleRate_);
    clip.Channels() = ReadData();
    clip.SetFrameCount(clip.GetChannelCount() == 0 ? 0 : clip.Channel(0).size());
    clip.SetChannelMask(channelMask_);
}

std::vector<std::vector<float>> WavReader::ReadData()
{
    // Refuse before allocating: no format, or one that is recognised but not read.
    if (frameSize_ == 0 || sampleFormat_ == NoFormat || sampleFormat_ == Pcm8)
        throw WavReaderException("Unsupported format.");
    const std::size_t available = NumberOfFrames();
    const std::size_t frames = std::min(available, frameCap_);
    // With 1000 frames available, a cap of 600 sets this and a cap of 1000 does not.
    truncated_ = available > frames;

    std::vector<std::vector<float>> data(channels_, std::vector<float>(frames, 0.0f));
    std::vector<float*> pointers(channels_);
    for (std::uint32_t c = 0; c < channels_; ++c)
        pointers[c] = data[c].data();
    ReadData(pointers.data(), 0, frames);
    return data;
}

// Reads on from the current file position, which Open leaves at the first sample. Each channel
// needs room for offset + frames floats, and the caller keeps `frames` within the data, as
// dataEnd_ is not consulted here.
void WavReader::ReadData(float** channels, std::size_t offset, std::size_t frames)
{
    if (sampleFormat_ == NoFormat || sampleFormat_ == Pcm8 || frameSize_ == 0)
        throw WavReaderException("Unsupported format.");
    // Blocks hold whole frames, so none is split: 12-byte frames give 5461 per block, or 65532
    // bytes. The block align is a 16-bit field, so at least one frame fits and the loop advances.
    const std::size_t framesPerBlock = kReadBlockBytes / frameSize_;
    blockBuffer_.resize(framesPerBlock * frameSize_);
    while (frames > 0)
    {
        const std::size_t n = std::min(framesPerBlock, frames);
        if (!file_.ReadExactly(blockBuffer_.data(), n * frameSize_))
            ThrowFileFormatException();
        ConvertBlock(blockBuffer_.data(), channels, offset, n);
        offset += n;
        frames -= n;
    }
}

// Frames are walked by the block-align field, so padded frames read correctly.
void WavReader::ConvertBlock(const std::uint8_t* block, float** channels, std::size_t offset, std::size_t frames) const
{
    const std::size_t stride = frameSize_;
    const std::size_t bytes = BytesPerSample();
    for (std::uint32_t c = 0; c < channels_; ++c)
    {
        // Samples are interleaved: in unpadded 16-bit stereo the second channel starts at byte 2
        // and steps by 4.
        const std::uint8_t* in = block + c * bytes;
        float* out = channels[c] + offset;
        switch (sampleFormat_)
        {
        case Pcm16:
            // -32768 becomes -1.0 and 16384 becomes 0.5, while 32767 stays just below 1.0.
            for (std::size_t i = 0; i < frames; ++i, in += stride)
                out[i] = static_cast<float>(LoadLittleEndian<std::int16_t>(in)) * 0x1p-15f;
            break;
        case Pcm24:
            // The three bytes fill the top of a 32-bit integer: value x 2^-31 = 24-bit value x 2^-23.
            for (std::size_t i = 0; i < frames; ++i, in += stride)
            {
                // The top bit of the third byte lands on the sign bit, so no separate sign
                // extension is needed: bytes 00 00 40 give 0x40000000, which scales to 0.5.
                const std::uint32_t u = (static_cast<std::uint32_t>(in[0]) << 8) |
                                        (static_cast<std::uint32_t>(in[1]) << 16) |
                                        (static_cast<std::uint32_t>(in[2]) << 24);
                out[i] = static_cast<float>(static_cast<std::int32_t>(u)) * 0x1p-31f;
            }
            break;
        case Pcm32:
            // A float has 24 significant bits, so the lowest bits of large samples are rounded,
            // and 2147483647 becomes exactly 1.0.
            for (std::size_t i = 0; i < frames; ++i, in += stride)
                out[i] = static_cast<float>(LoadLittleEndian<std::int32_t>(in)) * 0x1p-31f;
            break;
        case Float32:
            // Float samples are neither scaled nor clamped, so values beyond 1.0 in the file reach
            // the caller.
            for (std::size_t i = 0; i < frames; ++i, in += stride)
                out[i] = LoadLittleEndian<float>(in);
            break;
        case Float64:
            for (std::size_t i = 0; i < frames; ++i, in += stride)
                out[i] = static_cast<float>(LoadLittleEndian<double>(in));
            break;
        default: break;
        }
    }
}

}  // namespace vorn
