// Writes seed files for the two fuzz targets: small valid files of every
// sample format the readers take, and the hostile files of the tests.
#include <cstdio>
#include <filesystem>
#include <string>

#include "audiofile/tests/HostileFiles.h"
#include "audiofile/tests/TestFiles.h"

namespace {

using namespace vorn::test;

void Put(const std::filesystem::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(folder);
    WriteBytes(folder / name, bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: audiofile_seed_corpus WAV_FOLDER FLAC_FOLDER\n");
        return 2;
    }
    const std::filesystem::path wav = argv[1], flac = argv[2];

    const auto s16 = RandomSamples(2, 40, 16, 1);
    std::vector<std::vector<std::int16_t>> pcm16(2);
    for (int c = 0; c < 2; ++c)
        pcm16[c].assign(s16[c].begin(), s16[c].end());
    Put(wav, "pcm16", WavBytes(PcmLayout(2, 16, Int16Samples(pcm16))));
    Put(wav, "pcm24", WavBytes(PcmLayout(1, 24, Int24Samples(RandomSamples(1, 30, 24, 2)))));
    Put(wav, "pcm32", WavBytes(PcmLayout(1, 32, std::vector<std::uint8_t>(4 * 20, 0x5A))));
    Put(wav, "float32", WavBytes(FloatLayout(2, 32, Float32Samples({{0.5f, -0.25f, 1.5f}, {0, 1e-20f, -1}}))));
    Put(wav, "float64", WavBytes(FloatLayout(1, 64, ByteWriter().F64(0.1).F64(-2.0).Data())));
    WavLayout extensible = PcmLayout(6, 24, std::vector<std::uint8_t>(18 * 5, 0x33));
    extensible.tag = 0xFFFE;
    extensible.channelMask = 0x3F;
    extensible.chunksBeforeData.push_back({"LIST", {'a', 'b', 'c'}, {}});
    Put(wav, "extensible-5.1", WavBytes(extensible));

    Put(flac, "16-bit", FlacBytes(RandomSamples(2, 300, 16, 3), 16, 44100, true, 64));
    Put(flac, "24-bit", FlacBytes(RandomSamples(1, 300, 24, 4), 24, 48000, true, 128));
    Put(flac, "32-bit", FlacBytes(RandomSamples(1, 100, 32, 5), 32, 96000, true, 64));
    Put(flac, "length-unknown", FlacBytes(RandomSamples(3, 200, 16, 6), 16, 22050, false, 64));
    Put(flac, "8-bit", FlacBytes(RandomSamples(1, 200, 8, 7), 8, 8000, true, 64));
    Put(flac, "20-bit", FlacBytes(RandomSamples(2, 200, 20, 8), 20, 44100, true, 64));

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
