/*
 * Builds WAV and FLAC files in memory for tests, including ones whose headers disagree with their
 * contents. WAV files are assembled from little-endian fields by a chainable byte writer, with
 * declared sizes taken from the real ones unless the layout overrides them. FLAC files come either
 * from the libFLAC encoder, collected through its write callback, or as a bare header packed bit
 * by bit. Helpers turn per-channel samples into interleaved bytes, make repeatable random samples,
 * and move bytes to and from disk.
 */
#include "audiofile/tests/TestFiles.h"

#include <FLAC++/encoder.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vorn::test {

ByteWriter& ByteWriter::U8(std::uint8_t v)
{
    bytes_.push_back(v);
    return *this;
}

ByteWriter& ByteWriter::U16(std::uint16_t v)
{
    // Low byte first, as RIFF files need: 0x1234 is stored as 34 12. U32, F32 and F64 build on
    // this order.
    return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8));
}

ByteWriter& ByteWriter::U32(std::uint32_t v)
{
    return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16));
}

// Reads exactly four characters without looking for a terminator, so a shorter identifier must be
// padded, as "fmt " is.
ByteWriter& ByteWriter::Text(const char* fourCharacters)
{
    for (int i = 0; i < 4; ++i)
        U8(static_cast<std::uint8_t>(fourCharacters[i]));
    return *this;
}

ByteWriter& ByteWriter::Bytes(const std::vector<std::uint8_t>& bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteWriter& ByteWriter::F32(float v)
{
    // Copies the bit pattern, so NaNs, infinities and negative zero reach the file unchanged.
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return U32(u);
}

ByteWriter& ByteWriter::F64(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    return U32(static_cast<std::uint32_t>(u)).U32(static_cast<std::uint32_t>(u >> 32));
}

namespace {

void AppendChunk(ByteWriter& out, const Chunk& chunk)
{
    out.Text(chunk.id.c_str());
    // A declared size replaces only the number in the header; the body is still written whole,
    // which lets a test make a chunk that lies about its length.
    out.U32(chunk.declaredSize.value_or(static_cast<std::uint32_t>(chunk.body.size())));
    out.Bytes(chunk.body);
    // Chunks start at even offsets. The pad byte is not counted in the size: a 3-byte body
    // declares 3 but takes 8 + 3 + 1 = 12 bytes.
    if (chunk.body.size() & 1)
        out.U8(0);
}

// Reads `digits` hex digits, most significant first, and leaves `at` just past them, so the caller
// only has to step over the dashes.
std::uint32_t HexValue(const std::string& text, std::size_t& at, int digits)
{
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = (v << 4) | static_cast<std::uint32_t>(std::stoi(text.substr(at++, 1), nullptr, 16));
    return v;
}

// The 16 GUID bytes as the extensible format stores them.
std::vector<std::uint8_t> GuidBytes(const std::string& text)
{
    std::size_t at = 0;
    ByteWriter out;
    out.U32(HexValue(text, at, 8));
    ++at;
    out.U16(static_cast<std::uint16_t>(HexValue(text, at, 4)));
    ++at;
    out.U16(static_cast<std::uint16_t>(HexValue(text, at, 4)));
    ++at;
    // The first three groups are stored as little-endian numbers, but the last two keep their text
    // order: "8000-00aa00389b71" becomes 80 00 00 aa 00 38 9b 71.
    for (int i = 0; i < 2; ++i)
        out.U8(static_cast<std::uint8_t>(HexValue(text, at, 2)));
    ++at;
    for (int i = 0; i < 6; ++i)
        out.U8(static_cast<std::uint8_t>(HexValue(text, at, 2)));
    return out.Data();
}

}  // namespace

std::vector<std::uint8_t> WavBytes(const WavLayout& layout)
{
    // These fields make up the 16-byte base of the format chunk; the extensible tag adds a 2-byte
    // extension size and up to 22 bytes more, 40 in all.
    ByteWriter format;
    format.U16(layout.tag)
        .U16(layout.channels)
        .U32(layout.sampleRate)
        .U32(layout.sampleRate * layout.blockAlign)
        .U16(layout.blockAlign)
        .U16(layout.bitsPerSample);
    if (layout.tag == 0xFFFE)
    {
        format.U16(layout.extensionSize);
        std::vector<std::uint8_t> extension;
        ByteWriter ext;
        ext.U16(layout.bitsPerSample).U32(layout.channelMask).Bytes(GuidBytes(layout.subformat));
        // An extension size below 22 leaves the rest of the fields out.
        extension = ext.Data();
        // The minimum lets the size only cut the extension. A value above 22 is declared as given,
        // but no extra bytes follow it.
        extension.resize(std::min<std::size_t>(extension.size(), layout.extensionSize));
        format.Bytes(extension);
    }

    ByteWriter body;
    // "WAVE" goes into the body because the RIFF size counts it: a plain PCM file with N data
    // bytes (N even) and no extra chunks declares 4 + 24 + 8 + N = 36 + N.
    body.Text("WAVE");
    for (const Chunk& c : layout.chunksBeforeFormat)
        AppendChunk(body, c);
    AppendChunk(body, Chunk{"fmt ", format.Data(), {}});
    for (const Chunk& c : layout.chunksBeforeData)
        AppendChunk(body, c);
    AppendChunk(body, Chunk{"data", layout.data, layout.dataSize});
    for (const Chunk& c : layout.chunksAfterData)
        AppendChunk(body, c);

    ByteWriter file;
    file.Text("RIFF").U32(layout.riffSize.value_or(static_cast<std::uint32_t>(body.Data().size()))).Bytes(body.Data());
    return file.Data();
}

WavLayout PcmLayout(std::uint16_t channels, std::uint16_t bits, std::vector<std::uint8_t> data)
{
    WavLayout layout;
    layout.tag = 1;
    layout.channels = channels;
    layout.bitsPerSample = bits;
    // Bytes per frame across all channels: 2 channels of 24 bits give 2 * 24 / 8 = 6.
    layout.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    layout.data = std::move(data);
    return layout;
}

WavLayout FloatLayout(std::uint16_t channels, std::uint16_t bits, std::vector<std::uint8_t> data)
{
    WavLayout layout = PcmLayout(channels, bits, std::move(data));
    layout.tag = 3;
    // Written only if the caller changes the tag to 0xFFFE; with tag 3 the format chunk has no
    // extension.
    layout.subformat = "00000003-0000-0010-8000-00aa00389b71";
    return layout;
}

// Interleaves by frame: channels {1, 2} and {3, 4} come out as 1, 3, 2, 4. The first channel sets
// the frame count, so there must be at least one channel and the others must be no shorter.
std::vector<std::uint8_t> Int16Samples(const std::vector<std::vector<std::int16_t>>& channels)
{
    ByteWriter out;
    for (std::size_t i = 0; i < channels[0].size(); ++i)
    {
        for (const auto& c : channels)
            out.U16(static_cast<std::uint16_t>(c[i]));
    }
    return out.Data();
}

std::vector<std::uint8_t> Int24Samples(const std::vector<std::vector<std::int32_t>>& channels)
{
    ByteWriter out;
    for (std::size_t i = 0; i < channels[0].size(); ++i)
    {
        for (const auto& c : channels)
        {
            // Keeps the low three bytes of the two's complement value, so -2 becomes FE FF FF;
            // bits above the 24th are dropped.
            const auto u = static_cast<std::uint32_t>(c[i]);
            out.U8(static_cast<std::uint8_t>(u))
                .U8(static_cast<std::uint8_t>(u >> 8))
                .U8(static_cast<std::uint8_t>(u >> 16));
        }
    }
    return out.Data();
}

std::vector<std::uint8_t> Float32Samples(const std::vector<std::vector<float>>& channels)
{
    ByteWriter out;
    for (std::size_t i = 0; i < channels[0].size(); ++i)
    {
        for (const auto& c : channels)
            out.F32(c[i]);
    }
    return out.Data();
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty vector, the same as an empty file; nothing is
// thrown.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// Collects the encoded stream in memory; with no seek support the encoder
// leaves the stream information as it was first written.
class MemoryEncoder : public FLAC::Encoder::Stream
{
public:
    // Grows in the order the encoder delivers its output, and is complete only after finish().
    std::vector<std::uint8_t> bytes;

protected:
    ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t count, uint32_t,
                                                    uint32_t) override
    {
        bytes.insert(bytes.end(), buffer, buffer + count);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
};

}  // namespace

std::vector<std::uint8_t> FlacBytes(const std::vector<std::vector<std::int32_t>>& channels, unsigned bitsPerSample,
                                    unsigned sampleRate, bool declareLength, unsigned blockSize)
{
    MemoryEncoder encoder;
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    // The encoder accepts settings only before init(). Leaving the streamable subset allows block
    // sizes and formats outside its limits. An estimate of 0 means an unknown length, and it stays
    // in the header because the encoder cannot seek back to correct it.
    bool ok = encoder.set_channels(static_cast<uint32_t>(channels.size())) &&
              encoder.set_bits_per_sample(bitsPerSample) && encoder.set_sample_rate(sampleRate) &&
              encoder.set_compression_level(5) && encoder.set_streamable_subset(false) &&
              encoder.set_blocksize(blockSize) && encoder.set_total_samples_estimate(declareLength ? frames : 0);
    if (!ok || encoder.init() != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        throw std::runtime_error("FLAC encoder set-up failed");
    // The encoder takes one pointer per channel, not interleaved samples; these point into
    // `channels`, which must stay unchanged until process() returns.
    std::vector<const FLAC__int32*> planes;
    for (const auto& c : channels)
        planes.push_back(c.data());
    if (frames > 0 && !encoder.process(planes.data(), static_cast<uint32_t>(frames)))
        throw std::runtime_error(std::string("FLAC encoding failed: ") + encoder.get_state().as_cstring());
    // Encodes the samples still waiting for a full block, so reading the bytes earlier would lose
    // the end of the audio.
    if (!encoder.finish())
        throw std::runtime_error("FLAC encoder finish failed");
    return encoder.bytes;
}

namespace {

// Packs values most significant bit first, across byte borders where needed. Only full bytes reach
// the output, so the widths put in must add up to a multiple of 8 or the last bits are missing
// from Bytes().
class BitWriter
{
public:
    void Put(std::uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
        {
            // Putting 1 in 1 bit and then 0 in 7 bits gives the byte 0x80.
            current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8)
            {
                bytes_.push_back(current_);
                current_ = 0;
                filled_ = 0;
            }
        }
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint8_t current_ = 0;
    int filled_ = 0;
};

}  // namespace

std::vector<std::uint8_t> FlacHeaderOnly(std::uint64_t totalFrames, unsigned channels, unsigned bitsPerSample,
                                         unsigned sampleRate)
{
    BitWriter bits;
    for (char c : std::string("fLaC"))
        bits.Put(static_cast<std::uint8_t>(c), 8);
    bits.Put(1, 1);  // last metadata block
    bits.Put(0, 7);  // stream information
    // The length of the block body in bytes. The fields below must fill it exactly: 16 + 16 + 24 +
    // 24 + 20 + 3 + 5 + 36 + 128 = 272 bits = 34 bytes. With the marker and block header the
    // result is 42 bytes, with no audio frames after it.
    bits.Put(34, 24);
    bits.Put(4096, 16);  // smallest block
    bits.Put(4096, 16);  // largest block
    bits.Put(0, 24);     // smallest frame: unknown
    bits.Put(0, 24);     // largest frame: unknown
    bits.Put(sampleRate, 20);
    // Channels and bits per sample are stored less one, so stereo 16-bit is written as 1 and 15;
    // three bits allow 1 to 8 channels.
    bits.Put(channels - 1, 3);
    bits.Put(bitsPerSample - 1, 5);
    // Only the low 36 bits are kept. The count is written as given, so the header can promise any
    // length up to 2^36 - 1 frames without data behind it.
    bits.Put(totalFrames, 36);
    for (int i = 0; i < 16; ++i)
        bits.Put(0, 8);  // no checksum
    return bits.Bytes();
}

std::vector<std::vector<std::int32_t>> RandomSamples(std::size_t channels, std::size_t frames, unsigned bits,
                                                     std::uint32_t seed)
{
    std::mt19937 rng(seed);
    // Covers the full signed range: 16 bits give -32768 to 32767. The 64-bit type keeps the shift
    // from overflowing at 32 bits, where half is 2^31. `bits` must be at least 1.
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    std::uniform_int_distribution<std::int64_t> value(-half, half - 1);
    std::vector<std::vector<std::int32_t>> out(channels, std::vector<std::int32_t>(frames));
    // One generator fills the channels one after another, so they differ from each other, while
    // the same seed and sizes repeat the same samples within a build.
    for (auto& c : out)
    {
        for (auto& x : c)
            x = static_cast<std::int32_t>(value(rng));
    }
    return out;
}

}  // namespace vorn::test
