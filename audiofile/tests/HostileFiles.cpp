/*
 * Builds, in memory, a table of named WAV and FLAC files that are broken or of a kind the readers
 * do not take. Most entries begin as a valid layout or an encoded stream and have a few fields
 * changed, so the rest of the file stays plausible. WAV layouts are turned into bytes by one small
 * lambda, while FLAC streams are patched or cut as bytes. Nothing is written to disk; the flag in
 * each entry tells the caller which reader to use.
 */
#include "audiofile/tests/HostileFiles.h"

namespace vorn::test {

namespace {

// A short valid FLAC stream whose stream information then states `rate`
// (20 bits from byte 18; the frames keep their own rate codes).
std::vector<std::uint8_t> FlacWithRate(unsigned rate)
{
    std::vector<std::uint8_t> bytes = FlacBytes(RandomSamples(2, 300, 16, 7), 16, 44100);
    // Rate 384001 is 0x5DC01, so the three bytes receive 0x5D, 0xC0 and a high nibble of 1.
    bytes[18] = static_cast<std::uint8_t>(rate >> 12);
    bytes[19] = static_cast<std::uint8_t>(rate >> 4);
    // The low nibble belongs to the channel count and sample width and must survive, or the stream
    // would be wrong in more than its rate.
    bytes[20] = static_cast<std::uint8_t>(((rate & 0xF) << 4) | (bytes[20] & 0x0F));
    return bytes;
}

}  // namespace

WavLayout Stereo16(std::size_t frames)
{
    // A frame is two channels of two bytes, hence four bytes per frame.
    return PcmLayout(2, 16, std::vector<std::uint8_t>(frames * 4, 0x10));
}

std::vector<HostileFile> HostileFiles()
{
    std::vector<HostileFile> files;
    auto wav = [&](const std::string& name, const WavLayout& layout) {
        files.push_back({name, false, WavBytes(layout)});
    };

    // The same variable serves all layouts, so each case assigns it afresh; otherwise the previous
    // case's damage would carry over.
    WavLayout l = Stereo16();
    l.channels = 0;
    l.blockAlign = 0;
    wav("0 channels", l);
    l = Stereo16();
    l.channels = 0;
    wav("0 channels, block align 4", l);
    // A frame would take 16385 x 4 = 65540 bytes, more than the 16-bit block align can state. The
    // data is two blocks of 65535.
    l = FloatLayout(16385, 32, std::vector<std::uint8_t>(65535 * 2, 0));
    l.blockAlign = 65535;  // the most the field holds, still short of a frame
    wav("16385-channel float", l);
    l = Stereo16();
    l.blockAlign = 2;
    wav("block align below a frame", l);
    l = Stereo16();
    l.tag = 0xFFFE;
    // The extensible format calls for an extension of 22 bytes, so the subformat cannot fit whole.
    l.extensionSize = 18;
    wav("extension size 18", l);
    l = Stereo16();
    l.bitsPerSample = 12;
    wav("12-bit PCM", l);
    l = Stereo16();
    l.tag = 0x55;
    wav("unknown format tag", l);
    files.push_back({"short header", false, {'R', 'I', 'F', 'F', 4, 0}});
    {
        auto bytes = WavBytes(Stereo16());
        bytes.resize(30);
        files.push_back({"header cut in the format", false, bytes});
        bytes = WavBytes(Stereo16());
        bytes[3] = 'X';
        files.push_back({"not RIFF", false, bytes});
    }
    l = Stereo16();
    // The junk chunk holds two bytes but claims 0x7FFFFFFF. The huge RIFF size keeps the outer
    // length from exposing that claim.
    l.riffSize = 0xFFFFFFF0;
    l.data.clear();
    l.chunksBeforeData.push_back({"junk", {1, 2}, 0x7FFFFFFF});
    wav("chunk size past the end", l);
    l = Stereo16();
    l.tag = 0xFFFE;
    l.subformat = "00000002-0000-0010-8000-00aa00389b71";
    wav("unknown subformat", l);
    wav("8-bit PCM", PcmLayout(1, 8, {1, 2, 3}));
    files.push_back(
        {"no format chunk", false, ByteWriter().Text("RIFF").U32(12).Text("WAVE").Text("data").U32(0).Data()});
    l = Stereo16(1000);
    l.dataSize = 0xFFFFFFFF;
    wav("data size 0xFFFFFFFF", l);

    for (std::uint32_t rate : {0u, 384001u, 4294967295u})
    {
        l = Stereo16(100);
        l.sampleRate = rate;
        wav("rate " + std::to_string(rate), l);
    }

    // The 42 bytes are the marker (4), a block header (4) and the stream information (34). Buffers
    // sized from this header would need 32 GiB as stereo floats.
    files.push_back({"42-byte FLAC declaring 2^32 frames", true, FlacHeaderOnly(std::uint64_t{1} << 32, 2, 16, 48000)});
    // The stream information holds 20 bits of rate: 1048575 is the largest a FLAC file can state.
    for (unsigned rate : {0u, 384001u, 1048575u})
        files.push_back({"FLAC rate " + std::to_string(rate), true, FlacWithRate(rate)});
    for (unsigned bits : {8u, 20u})
    {
        files.push_back({bits == 8 ? "8-bit FLAC" : "20-bit FLAC", true,
                         FlacBytes(RandomSamples(2, 5000, bits, bits), bits, 44100)});
    }
    files.push_back({"WAV file named .flac", true, WavBytes(Stereo16(100))});
    files.push_back({"empty .flac", true, {}});
    const auto good = FlacBytes(RandomSamples(2, 20000, 16, 5), 16, 44100);
    // The cuts fall right after the marker, inside the stream information, and one byte before its
    // end.
    for (std::size_t cut : {std::size_t{4}, std::size_t{20}, std::size_t{41}})
    {
        files.push_back({"FLAC cut at byte " + std::to_string(cut), true,
                         std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(cut))});
    }
    files.push_back({"FLAC cut in its audio", true,
                     std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))});
    return files;
}

}  // namespace vorn::test
