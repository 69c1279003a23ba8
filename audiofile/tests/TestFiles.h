// Files for the audio-file tests, made byte by byte (WAV, with any header
// field set to what a test needs) or by libFLAC's encoder (FLAC), so every
// fixture is written by the test that reads it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// Little-endian bytes, appended field by field.
class ByteWriter
{
public:
    ByteWriter& U8(std::uint8_t v);
    ByteWriter& U16(std::uint16_t v);
    ByteWriter& U32(std::uint32_t v);
    ByteWriter& Text(const char* fourCharacters);
    ByteWriter& Bytes(const std::vector<std::uint8_t>& bytes);
    ByteWriter& F32(float v);
    ByteWriter& F64(double v);
    const std::vector<std::uint8_t>& Data() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

struct Chunk
{
    std::string id;  // four characters
    std::vector<std::uint8_t> body;
    std::optional<std::uint32_t> declaredSize;  // the size field, when it should lie
};

// A RIFF/WAVE file's header fields; defaults make a valid 16-bit stereo file.
struct WavLayout
{
    std::uint16_t tag = 1;
    std::uint16_t channels = 2;
    std::uint32_t sampleRate = 48000;
    std::uint16_t blockAlign = 4;
    std::uint16_t bitsPerSample = 16;
    // Extensible format only (tag 0xFFFE):
    std::uint16_t extensionSize = 22;
    std::uint32_t channelMask = 0;
    std::string subformat = "00000001-0000-0010-8000-00aa00389b71";

    std::vector<Chunk> chunksBeforeFormat;
    std::vector<Chunk> chunksBeforeData;
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> dataSize;  // the data chunk's size field, when it should lie
    std::vector<Chunk> chunksAfterData;
    std::optional<std::uint32_t> riffSize;
};

std::vector<std::uint8_t> WavBytes(const WavLayout& layout);

// A layout for the given sample format (tag 1 or 3, or extensible with
// `extensible`) with `data` as the samples.
WavLayout PcmLayout(std::uint16_t channels, std::uint16_t bits, std::vector<std::uint8_t> data);
WavLayout FloatLayout(std::uint16_t channels, std::uint16_t bits, std::vector<std::uint8_t> data);

// Interleaved sample bytes from planar values.
std::vector<std::uint8_t> Int16Samples(const std::vector<std::vector<std::int16_t>>& channels);
std::vector<std::uint8_t> Int24Samples(const std::vector<std::vector<std::int32_t>>& channels);
std::vector<std::uint8_t> Float32Samples(const std::vector<std::vector<float>>& channels);

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

// A FLAC stream from planar integer samples of the given width. With
// `declareLength` false the stream information gives a total of 0 (unknown).
std::vector<std::uint8_t> FlacBytes(const std::vector<std::vector<std::int32_t>>& channels, unsigned bitsPerSample,
                                    unsigned sampleRate, bool declareLength = true, unsigned blockSize = 4096);

// "fLaC" and a stream-information block alone (42 bytes), declaring `totalFrames`.
std::vector<std::uint8_t> FlacHeaderOnly(std::uint64_t totalFrames, unsigned channels, unsigned bitsPerSample,
                                         unsigned sampleRate);

// Deterministic pseudo-random samples in [-2^(bits-1), 2^(bits-1)).
std::vector<std::vector<std::int32_t>> RandomSamples(std::size_t channels, std::size_t frames, unsigned bits,
                                                     std::uint32_t seed);

}  // namespace vorn::test
