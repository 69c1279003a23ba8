// Writes seed files for the fuzz targets: small valid files of every sample
// format the readers take, the hostile files of the tests, and the loop
// settings texts of the tests (written, odd, unplayable and malformed).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/LoopSettings.h"
#include "audiofile/tests/HostileFiles.h"
#include "audiofile/tests/TestFiles.h"

namespace {

using namespace vorn::test;

void Put(const std::filesystem::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(folder);
    WriteBytes(folder / name, bytes);
}

// Copies the characters without a terminating zero, so the seed file holds just the text.
std::vector<std::uint8_t> Text(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv)
{
    // argc counts the program name too, so three folders make four.
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: audiofile_seed_corpus WAV_FOLDER FLAC_FOLDER LOOP_FOLDER\n");
        return 2;
    }
    const std::filesystem::path wav = argv[1], flac = argv[2], loop = argv[3];

    const auto s16 = RandomSamples(2, 40, 16, 1);
    std::vector<std::vector<std::int16_t>> pcm16(2);
    // The 16-bit sample writer takes int16_t, so the generated samples are narrowed one channel at
    // a time.
    for (int c = 0; c < 2; ++c)
        pcm16[c].assign(s16[c].begin(), s16[c].end());
    Put(wav, "pcm16", WavBytes(PcmLayout(2, 16, Int16Samples(pcm16))));
    Put(wav, "pcm24", WavBytes(PcmLayout(1, 24, Int24Samples(RandomSamples(1, 30, 24, 2)))));
    // Four bytes a sample, one channel: 80 bytes are 20 frames.
    Put(wav, "pcm32", WavBytes(PcmLayout(1, 32, std::vector<std::uint8_t>(4 * 20, 0x5A))));
    Put(wav, "float32", WavBytes(FloatLayout(2, 32, Float32Samples({{0.5f, -0.25f, 1.5f}, {0, 1e-20f, -1}}))));
    Put(wav, "float64", WavBytes(FloatLayout(1, 64, ByteWriter().F64(0.1).F64(-2.0).Data())));
    // Six channels of three bytes make an 18-byte frame, so the data holds five whole frames.
    WavLayout extensible = PcmLayout(6, 24, std::vector<std::uint8_t>(18 * 5, 0x33));
    extensible.tag = 0xFFFE;
    // Six bits are set, one for each of the six channels.
    extensible.channelMask = 0x3F;
    // A chunk ahead of the samples makes the reader walk the chunk list instead of finding the
    // data at once. Its three bytes are an odd size, where RIFF wants a pad byte before the next
    // chunk.
    extensible.chunksBeforeData.push_back({"LIST", {'a', 'b', 'c'}, {}});
    Put(wav, "extensible-5.1", WavBytes(extensible));

    Put(flac, "16-bit", FlacBytes(RandomSamples(2, 300, 16, 3), 16, 44100, true, 64));
    Put(flac, "24-bit", FlacBytes(RandomSamples(1, 300, 24, 4), 24, 48000, true, 128));
    Put(flac, "32-bit", FlacBytes(RandomSamples(1, 100, 32, 5), 32, 96000, true, 64));
    Put(flac, "length-unknown", FlacBytes(RandomSamples(3, 200, 16, 6), 16, 22050, false, 64));
    Put(flac, "8-bit", FlacBytes(RandomSamples(1, 200, 8, 7), 8, 8000, true, 64));
    Put(flac, "20-bit", FlacBytes(RandomSamples(2, 200, 20, 8), 20, 44100, true, 64));

    vorn::VornPlayerSettings settings;
    // Written before the fields below are changed, so this seed holds the default settings.
    Put(loop, "defaults", Text(vorn::WritePlayerSettings(settings)));
    settings.timebase = vorn::Timebase{2, 93.7, vorn::TimeSignature{7, 8}};
    // One third has no finite decimal form, so this seed gives the number writer and parser a long
    // fraction to carry.
    settings.loopParameters = vorn::LoopParameters{0.1, true, 1.0 / 3.0, 2.718281828459045};
    Put(loop, "written", Text(vorn::WritePlayerSettings(settings)));
    // Each text varies one thing or a few: keys out of order, unknown keys, a missing comma,
    // numbers that are not finite or are huge, a loop that ends before it starts (2.5 to 1.5), a
    // negative start, a number where a flag belongs, and a text that breaks off.
    const char* const texts[] = {
        "{}",
        R"({ "loopParameters": { "loopEnd": 3, "loopStart": 1, "loopEnable": true, "start": 0.5 } })",
        R"({ "colour": "red", "timebase": { "tempo": 96 "extra": [1, {"a": 2}] }, "more": null })",
        R"({ "loopParameters": { "loopStart": NaN } })",
        R"({"loopParameters": {"start": 0, "loopEnable": true, "loopStart": 1, "loopEnd": Infinity}})",
        R"({"loopParameters": {"start": 1e300, "loopEnable": true, "loopStart": 1, "loopEnd": 2}})",
        R"({"loopParameters": {"start": 1, "loopEnable": true, "loopStart": 2.5, "loopEnd": 1.5}})",
        R"({"loopParameters": {"start": -0.5, "loopEnable": true, "loopStart": 1, "loopEnd": 2}})",
        R"({ "loopParameters": { "loopEnable": 1 } })",
        R"({ "timebase": { "units": -2 } })",
        R"({ "timebase": )",
    };
    // Names follow the position in the list, so a text added in the middle renames the seeds after
    // it.
    int text = 0;
    for (const char* t : texts)
        Put(loop, "text-" + std::to_string(text++), Text(t));

    // One counter serves both folders and moves on only for files that are written. The numbers
    // within one folder can therefore have gaps, while no two hostile seeds share a number.
    int index = 0;
    for (const HostileFile& file : HostileFiles())
    {
        // Large hostile files are left out: libFuzzer's inputs stay small.
        if (file.bytes.size() > 4096)
            continue;
        Put(file.flac ? flac : wav, "hostile-" + std::to_string(index++), file.bytes);
    }
    return 0;
}
