/*
 * Loads and stores mono float signals, choosing the format by the path's ending: .wav or .WAV
 * means RIFF/WAVE, anything else is headerless 32-bit floats in host byte order. Reading pulls the
 * whole file into memory, and the WAV path then walks its chunks until the first data chunk,
 * scaling integer samples to [-1, 1). Writing puts a float WAV header in front of the same raw
 * bytes. Failures to open or parse are thrown as std::runtime_error.
 */
#include "neural/tools/SignalFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vorn::neural::tools {
namespace {

bool EndsWith(const std::string& s, const std::string& tail)
{
    // The length test must come first, since the unsigned subtraction would wrap for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::uint32_t U32(const unsigned char* p)
{
    // The top byte is widened before its shift because p[3] << 24 as int could reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::vector<float> ReadWav(const std::vector<unsigned char>& b, int* rate)
{
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a RIFF/WAVE file");
    int format = 0, channels = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= b.size())
    {
        const std::uint32_t size = U32(&b[pos + 4]);
        const size_t body = pos + 8;
        // The loop condition guarantees body <= b.size(), so this subtraction cannot wrap.
        if (size > b.size() - body)
            throw std::runtime_error("WAV chunk runs past the end of the file");
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && size >= 16)
        {
            format = U16(&b[body]);
            channels = U16(&b[body + 2]);
            if (rate)
                *rate = static_cast<int>(U32(&b[body + 4]));
            bits = U16(&b[body + 14]);
            // In the extensible format the real format code is the first two bytes of the
            // sub-format field, 24 bytes into the chunk.
            if (format == 0xFFFE && size >= 26)
                format = U16(&b[body + 24]);
        }
        else if (std::memcmp(&b[pos], "data", 4) == 0)
        {
            // Also rejects a data chunk that comes before any fmt chunk: channels is still 0,
            // which would make frameBytes zero below.
            if (channels < 1 || !(bits == 16 || bits == 24 || bits == 32) || !(format == 1 || format == 3))
                throw std::runtime_error("unsupported WAV sample format");
            const size_t frameBytes = static_cast<size_t>(channels) * static_cast<size_t>(bits / 8);
            const size_t frames = size / frameBytes;
            std::vector<float> out(frames);
            for (size_t i = 0; i < frames; ++i)
            {
                // Points at the first channel of frame i; the other channels are dropped.
                const unsigned char* p = &b[body + i * frameBytes];
                if (format == 3 && bits == 32)
                    std::memcpy(&out[i], p, 4);
                else if (bits == 16)
                    out[i] = static_cast<float>(static_cast<std::int16_t>(U16(p))) / 32768.0f;
                else if (bits == 24)
                    out[i] = static_cast<float>(static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) |
                                                                          (static_cast<std::uint32_t>(p[2]) << 24)) >>
                                                8) /
                             8388608.0f;
                else
                    out[i] = static_cast<float>(static_cast<std::int32_t>(U32(p))) / 2147483648.0f;
            }
            return out;
        }
        // Chunks are padded to even length: a 5-byte body advances pos by 8 + 5 + 1 = 14.
        pos = body + size + (size & 1);
    }
    throw std::runtime_error("WAV file has no data chunk");
}

}  // namespace

std::vector<float> ReadSignal(const std::string& path, int* sampleRate)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (EndsWith(path, ".wav") || EndsWith(path, ".WAV"))
        return ReadWav(bytes, sampleRate);
    // One to three leftover bytes are ignored, and sampleRate keeps the caller's value because raw
    // files carry none.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

void WriteSignal(const std::string& path, const std::vector<float>& samples, int sampleRate)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    if (EndsWith(path, ".wav") || EndsWith(path, ".WAV"))
    {
        const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        // 36 counts what follows this field before the samples: 4 for WAVE, 24 for the fmt chunk,
        // 8 for the data header. Ten samples give 36 + 40 = 76.
        u32(36 + dataBytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(3);
        u16(1);
        u32(static_cast<std::uint32_t>(sampleRate));
        u32(static_cast<std::uint32_t>(sampleRate) * 4);
        u16(4);
        u16(32);
        out.write("data", 4);
        u32(dataBytes);
    }
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

}  // namespace vorn::neural::tools
