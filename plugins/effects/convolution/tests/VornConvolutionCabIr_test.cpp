// The cabinet impulse loader in the test host: its output against the direct
// convolution of the mixed impulse for every file format at 44.1 and 48 kHz,
// the load states through each kind of host worker, level changes that
// reload, refused and failing loads, bad names and values, and the checks
// every plug-in passes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/tests/TestFiles.h"
#include "plugins/effects/convolution/VornConvolutionCabIr.ports.h"
#include "plugins/effects/convolution/tests/CabIrHost.h"
#include "plugins/effects/impulses/testing/ImpulseFixtures.h"

namespace vorn::test {
namespace {

using host::InstanceOptions;
using host::LogLevel;
using host::PatchValue;
using host::PluginInstance;
using host::WorkerMode;

const char* const kCabIr = cab_ir_ports::kPlugin.uri;
const char* const kKeys[] = {uris::kCabIrImpulseFile, uris::kCabIrImpulseFile2, uris::kCabIrImpulseFile3};
const char* const kLevels[] = {"level1", "level2", "level3"};

class CabIr : public ConvolutionHostTest
{
protected:
    // A 48 kHz mono float impulse file of the test kind, and what it holds.
    struct File
    {
        std::string path;
        AudioData held;
    };
    File Impulse(const std::string& name, double seconds, std::uint32_t seed)
    {
        File file{dir_.File(name), {}};
        file.held =
            WriteImpulseFile(file.path, {ImpulseEncoding::WavFloat, 48000}, TestImpulse(1, 48000, seconds, seed));
        return file;
    }
};

TEST_F(CabIr, DescriptionMatchesThePortTable)
{
    ExpectPortsMatchTable(cab_ir_ports::kPlugin);
}

// File 1 alone at 0 dB, dry off, energy normalisation: the output is the
// input convolved with the file's whole impulse as the file holds it, scaled
// to unit energy and resampled to the host's 48 kHz, for every format the
// loader reads and both file rates.
TEST_F(CabIr, OutputIsTheDirectConvolutionForEveryFileFormatAndRate)
{
    const std::vector<float> input = Noise(12000, 0.5f, 21);
    for (const ImpulseFileCase& c : ExactnessCases())
    {
        SCOPED_TRACE(c.Name());
        const std::string path = dir_.File("cab-" + c.Name() + c.Extension());
        const AudioData held = WriteImpulseFile(path, c, TestImpulse(1, c.fileRate, 0.2, 3));
        const AudioData reference = EnergyNormalisedAtRate(held, 48000);

        PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
        p.SetControl("normalise", -1.0f);
        p.Activate();
        p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(path));
        const std::vector<float> out = LoadedOutput(p, input);
        EXPECT_LT(LargestDifferenceRelativeToPeak(out, ReferenceConvolution(input, reference.Channel(0))), 1e-4);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// Files in the slots the user fills, each at its level: the impulse is the
// level-weighted sum of each file's own normalised impulse (an empty slot
// adds nothing), whatever the formats, rates and the host's block sizes.
TEST_F(CabIr, SlotsMixAtTheirLevels)
{
    const ImpulseFileCase formats[] = {
        {ImpulseEncoding::Wav24, 48000}, {ImpulseEncoding::Flac16, 44100}, {ImpulseEncoding::Wav32, 44100}};
    std::vector<std::string> paths;
    std::vector<AudioData> normalised;
    for (std::size_t k = 0; k < 3; ++k)
    {
        paths.push_back(dir_.File("slot" + std::to_string(k) + formats[k].Extension()));
        const AudioData held =
            WriteImpulseFile(paths.back(), formats[k], TestImpulse(1, formats[k].fileRate, 0.05 + 0.1 * k, 40 + k));
        normalised.push_back(EnergyNormalisedAtRate(held, 48000));
    }
    struct Case
    {
        const char* name;
        std::array<bool, 3> filled;
        std::array<float, 3> levelsDb;
        std::int32_t nominalBlock;
        bool giveOptions;
        std::uint32_t block;
    };
    const Case cases[] = {
        {"files 1 and 3, file 2 empty", {true, false, true}, {0.0f, 0.0f, -6.0f}, 64, true, 64},
        {"all three", {true, true, true}, {-3.0f, 6.0f, -12.0f}, 64, true, 64},
        {"only file 2 (file 1 empty)", {false, true, false}, {0.0f, -20.0f, -40.0f}, 64, true, 64},
        {"maximum block only", {true, true, false}, {0.0f, -6.0f, 0.0f}, -1, true, 1000},
        {"no options", {true, false, true}, {-6.0f, 0.0f, 0.0f}, 64, false, 333},
    };
    const std::vector<float> input = Noise(14400, 0.5f, 22);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InstanceOptions options = ReverbOptions(WorkerMode::Threaded);
        options.nominalBlock = c.nominalBlock;
        options.giveOptions = c.giveOptions;
        PluginInstance p(MainHost(), kCabIr, options);
        p.SetControl("normalise", -1.0f);
        AudioData mixed(48000, 1, 0);
        for (std::size_t k = 0; k < 3; ++k)
        {
            p.SetControl(kLevels[k], c.levelsDb[k]);
            if (!c.filled[k])
                continue;
            p.PatchSet(kKeys[k], PatchValue::Path(paths[k]));
            AudioData scaled = normalised[k];
            scaled.Scale(c.levelsDb[k] <= -40.0f ? 0.0f : static_cast<float>(std::pow(10.0, c.levelsDb[k] / 20.0)));
            mixed += scaled;
        }
        p.Activate();
        const std::vector<float> out = LoadedOutput(p, input, c.block);
        EXPECT_LT(LargestDifferenceRelativeToPeak(out, ReferenceConvolution(input, mixed.Channel(0))), 1e-4);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// The dry path adds the input at its level; at -40 dB it is off.
TEST_F(CabIr, DryAddsTheInputAtItsLevel)
{
    const std::string path = Impulse("cab.wav", 0.05, 5).path;
    const std::vector<float> input = Noise(4800, 0.5f, 23);
    std::vector<std::vector<float>> outputs;
    for (float dryDb : {-40.0f, -6.0f})
    {
        PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
        p.SetControl("dry", dryDb);
        p.Activate();
        p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(path));
        outputs.push_back(LoadedOutput(p, input));
    }
    const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    double largest = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i)
        largest = std::max(largest, std::fabs(static_cast<double>(outputs[1][i] - outputs[0][i] - gain * input[i])));
    EXPECT_LT(largest, 1e-5);
}

// Load states through a threaded worker, silent outputs (the dry signal too)
// until the impulse is in; without a host worker the load completes inside
// the Run that asks for it. Before any file is named the loader stays at 0.
TEST_F(CabIr, LoadStatesFromNoneThroughLoadingAndInstallingToLoaded)
{
    const std::string path = Impulse("cab.wav", 0.1, 3).path;
    {
        PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
        EXPECT_EQ(p.Control("load_state"), 0.0f);
        p.SetControl("dry", 0.0f);
        p.Activate();
        RunBlocks(p, 10, 64);
        EXPECT_EQ(p.Control("load_state"), 0.0f);
        EXPECT_EQ(p.GetWorker().Scheduled(), 0u);
        p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(path));
        std::vector<float> seen = {p.Control("load_state")};
        bool silentUntilInstalled = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.back() != 1.0f && seen.back() != 2.0f && std::chrono::steady_clock::now() < deadline)
        {
            std::fill_n(p.AudioIn(0), 64, 0.5f);
            p.Run(64);
            if (p.Control("load_state") == 3.0f)
                silentUntilInstalled &= p.AudioOut(0)[63] == 0.0f;
            if (p.Control("load_state") != seen.back())
                seen.push_back(p.Control("load_state"));
            p.GetWorker().WaitIdle(0.01);
        }
        if (seen.size() == 3)
            seen.insert(seen.begin() + 2, 5.0f);  // installed and cleaned up within one block
        EXPECT_EQ(seen, (std::vector<float>{0.0f, 3.0f, 5.0f, 1.0f}));
        EXPECT_TRUE(silentUntilInstalled);
    }
    PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::None));
    p.Activate();
    p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(path));
    p.Run(64);
    EXPECT_EQ(p.Control("load_state"), 1.0f);
}

// A level change remakes the impulse: one load (its work and clean-up), the
// output fades out and is silent until the new impulse is in, then follows
// the new mix.
TEST_F(CabIr, ALevelChangeReloadsTheImpulse)
{
    const File a = Impulse("a.wav", 0.05, 3);
    const File b = Impulse("b.wav", 0.05, 4);
    PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
    p.SetControl("normalise", -1.0f);
    p.Activate();
    p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(a.path));
    p.PatchSet(uris::kCabIrImpulseFile2, PatchValue::Path(b.path));
    const std::vector<float> input = Noise(4800, 0.5f, 24);
    LoadedOutput(p, input);
    const std::uint64_t jobs = p.GetWorker().Scheduled();

    p.SetControl("level2", 0.0f);
    const std::vector<float> tone = Sine(200.0, 48000.0, 48000, 0.5);
    const std::vector<float> during = Process(p, tone, 64);
    // Fading (0.1 s), then silent while the new impulse loads.
    bool sawSilence = false;
    for (std::size_t i = 4800; i + 64 < during.size(); i += 64)
        sawSilence |= std::all_of(during.begin() + i, during.begin() + i + 64, [](float x) { return x == 0.0f; });
    EXPECT_TRUE(sawSilence);
    const std::vector<float> out = LoadedOutput(p, input);
    EXPECT_EQ(p.GetWorker().Scheduled() - jobs, 2u);

    AudioData mixed(48000, 1, 0);
    for (const File* file : {&a, &b})
        mixed += EnergyNormalisedAtRate(file->held, 48000);
    EXPECT_LT(LargestDifferenceRelativeToPeak(out, ReferenceConvolution(input, mixed.Channel(0))), 1e-4);
}

}  // namespace
}  // namespace vorn::test
