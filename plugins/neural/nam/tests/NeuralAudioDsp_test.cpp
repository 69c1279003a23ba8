// The model wrapper: what a load prints, what it refuses, the metadata it
// reads (in any locale), and that it runs the model unchanged.
#include "plugins/neural/nam/NeuralAudioDsp.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/BuildName.h"
#include "plugins/neural/nam/tests/NamTestFiles.h"
#include "testhost/kit/TempDir.h"
#include "testsupport/SharedFiles.h"

namespace vorn::test {
namespace {

// Loads with the settings these tests share, so that a test names only what it varies. The caller
// owns the model; a maxBlock of -1 means that the host gave no maximum.
std::unique_ptr<NeuralAudioDsp> Load(const std::filesystem::path& path, float size = 1.0f, int maxBlock = 64)
{
    return get_dsp_ex(path, size, 48000, 64, maxBlock);
}

// The error a load throws, or "" when it loads.
std::string LoadError(const std::filesystem::path& path)
{
    // The loaded model is dropped at once, since only the outcome matters here. Exceptions not
    // derived from std::exception pass through and fail the calling test.
    try
    {
        Load(path);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}

TEST(NeuralAudioDsp, LoadLineNamesTheBuildAndTheClassicEngine)
{
    const auto path = SharedModel("nam/wavenet_a1_standard.nam");
    VORN_REQUIRE_SHARED_MODEL(path);
    // The capture has to exist before the load, because the line is printed while the model loads.
    StdoutCapture capture;
    auto model = Load(path);
    EXPECT_EQ(capture.Text(), std::string(kBuildName) + " Load mode: NeuralAudio A1\n");
    EXPECT_EQ(model->GetModelType(), NeuralAudioDsp::kInternalEngine);
    EXPECT_FALSE(model->HasSlimmableSizes());
    EXPECT_EQ(model->GetModelWeight(), 1.0f);
}

TEST(NeuralAudioDsp, SlimmableModelPrintsTheSizeAsAStreamWouldAndTakesIt)
{
    const auto path = SharedModel("nam/A2.nam");
    VORN_REQUIRE_SHARED_MODEL(path);
    struct Case
    {
        float size;
        const char* printed;
    };
    // The sizes show the stream's short form: 1.0f prints as "1" without a decimal point, and
    // 0.3f, which a float holds only approximately, prints as "0.3" and not with its further
    // digits.
    for (const Case& c : {Case{0.5f, "0.5"}, Case{1.0f, "1"}, Case{0.3f, "0.3"}})
    {
        // A new capture for each case: Text() stops capturing for good, so one object could not
        // separate the lines of several loads.
        StdoutCapture capture;
        auto model = Load(path, c.size);
        EXPECT_EQ(capture.Text(), std::string(kBuildName) + " Load mode: NAM Core A2 weight=" + c.printed + "\n");
        EXPECT_EQ(model->GetModelType(), NeuralAudioDsp::kCoreEngine);
        EXPECT_TRUE(model->HasSlimmableSizes());
        // Compared exactly: the weight must be the very float that was asked for, not one rounded
        // on its way through the printed text.
        EXPECT_EQ(model->GetModelWeight(), c.size);
    }
}

TEST(NeuralAudioDsp, ModelWithoutSizesKeepsWeightOneAndIgnoresTheSize)
{
    TempDir dir;
    WriteLinearModel(dir.Path() / "fir.nam", {0.5f, 0.25f});
    StdoutCapture capture;
    // The size 0.3 is asked for but must show up nowhere: the load line has no weight part and the
    // model still reports 1.
    auto model = Load(dir.Path() / "fir.nam", 0.3f);
    EXPECT_EQ(capture.Text(), std::string(kBuildName) + " Load mode: NAM Core\n");
    EXPECT_EQ(model->GetModelType(), NeuralAudioDsp::kCoreEngine);
    EXPECT_FALSE(model->HasSlimmableSizes());
    EXPECT_EQ(model->GetModelWeight(), 1.0f);
}

// The wrapper adds nothing: its output is the model's (an FIR filter here),
// whatever the block lengths, and with no maximum block from the host.
TEST(NeuralAudioDsp, ProcessIsTheModelsOwnOutput)
{
    TempDir dir;
    const std::vector<float> taps{0.5f, -0.25f, 0.125f, 0.0625f};
    WriteLinearModel(dir.Path() / "fir.nam", taps, 0.01f);
    std::vector<float> input(1000);
    // Two tones of unrelated pitch, at most 0.5 together, keep neighbouring samples different, so
    // a shifted or repeated block would show against the reference.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.4f * std::sin(0.031f * static_cast<float>(i)) + 0.1f * std::cos(0.53f * static_cast<float>(i));
    const std::vector<float> expected = LinearReference(taps, 0.01f, input);
    for (int maxBlock : {64, -1})
    {
        // Loaded anew for each maximum, because the filter remembers earlier input and the
        // reference starts from silence.
        auto model = Load(dir.Path() / "fir.nam", 1.0f, maxBlock);
        std::vector<float> out(input.size());
        size_t done = 0;
        // The lengths add up to the 1000 input samples. The first block is shorter than the four
        // taps, so the filter's history must carry over between calls; 300 and 628 are longer than
        // the declared maximum of 64 and must still come out right.
        for (size_t block : {1, 7, 64, 300, 628})
        {
            model->Process(input.data() + done, out.data() + done, block);
            done += block;
        }
        ASSERT_EQ(done, input.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], 1e-6) << "sample " << i << ", maximum block " << maxBlock;
    }
}

// One file that must not load: where it comes from, what is in it and the error expected.
struct RefusedCase
{
    enum Source
    {
        kWritten,  // `content` written to `file` in a scratch folder
        kShared,   // the shared model file `file`
        kMissing   // `file` in a scratch folder, never written
    } source;
    // Becomes the last part of the test's name, so it must be unique in the list and use only
    // letters, digits and underscores.
    const char* name;
    const char* file;
    // Read only for kWritten; the other sources leave it null.
    const char* content;
    const char* error;  // "" for any error the runtime gives
};

class RefusedFiles : public testing::TestWithParam<RefusedCase>
{};

// A refused file throws its error, prints no load line and leaves nothing behind.
TEST_P(RefusedFiles, ThrowTheirErrorAndPrintNoLoadLine)
{
    const RefusedCase& c = GetParam();
    TempDir dir;
    // For kMissing this path is used as it stands: the scratch folder is new, so nothing exists
    // there.
    std::filesystem::path path = dir.Path() / c.file;
    if (c.source == RefusedCase::kWritten)
        WriteText(path, c.content);
    if (c.source == RefusedCase::kShared)
    {
        path = SharedModel(c.file);
        VORN_REQUIRE_SHARED_MODEL(path);
    }
    // Started after the file is in place, so that only output of the load itself counts.
    StdoutCapture capture;
    const std::string error = LoadError(path);
    EXPECT_EQ(capture.Text(), "");
    // Where the table gives no text, the wording is left open and the load only has to fail with
    // some message.
    if (std::string(c.error).empty())
    {
        EXPECT_NE(error, "");
    }
    else
    {
        EXPECT_EQ(error, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NeuralAudioDsp, RefusedFiles,
    testing::Values(RefusedCase{RefusedCase::kMissing, "missing", "missing.nam", nullptr,
                                "Invalid file format, or unsupported version."},
                    RefusedCase{RefusedCase::kWritten, "text", "model.txt", "{}",
                                "Invalid file format, or unsupported version."},
                    RefusedCase{RefusedCase::kWritten, "linear_before_extended_era", "old.nam",
                                "{\"version\": \"0.5.4\", \"architecture\": \"Linear\", \"config\": "
                                "{\"receptive_field\": 1, \"bias\": false}, \"weights\": [1]}",
                                "Invalid file format, or unsupported version."},
                    RefusedCase{RefusedCase::kShared, "general_layer_list", "keras/rtneural_gru_1d.json", nullptr,
                                "NeuralAudio::EModelLoadMode::RTNeural Not implemented."},
                    RefusedCase{RefusedCase::kWritten, "not_json", "broken.nam", "not a model", ""},
                    RefusedCase{RefusedCase::kWritten, "truncated", "cut.nam",
                                "{\"version\": \"0.5.5\", \"architecture\": \"Lin", ""},
                    RefusedCase{RefusedCase::kWritten, "general_layer_list_written", "layers.json",
                                "{\"layers\": [{\"type\": \"gru\", \"shape\": [null, null, 1], \"weights\": "
                                "[[[0, 0, 0]], [[0, 0, 0]], [[0, 0, 0], [0, 0, 0]]]}, {\"type\": \"dense\", "
                                "\"shape\": [null, null, 1], \"weights\": [[[0]], [0]]}]}",
                                "NeuralAudio::EModelLoadMode::RTNeural Not implemented."}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A weight of 1e30 fits in a float, whose limit is about 3.4e38, but the product of two such
// weights, 1e60, does not. The load itself must notice this and throw, before anyone calls Process
// and before a load line is printed.
TEST(NeuralAudioDsp, ModelWhoseOutputOverflowsIsRefused)
{
    TempDir dir;
    WriteTinyWaveNet(dir.Path() / "huge.nam", 1e30f);
    StdoutCapture capture;
    EXPECT_EQ(LoadError(dir.Path() / "huge.nam"), "Model output is not finite.");
    // Text() ends the capture here, so the load line of the small network below is not part of
    // what is checked.
    EXPECT_EQ(capture.Text(), "");

    // The same network with ordinary weights loads.
    WriteTinyWaveNet(dir.Path() / "small.nam", 0.1f);
    EXPECT_EQ(LoadError(dir.Path() / "small.nam"), "");
}

struct MetadataCase
{
    const char* name;
    const char* metadata;  // members of the file's metadata object
    bool present;
    // What the getter returns; 0 when the loudness is not present.
    float value;
};

class LoudnessMetadata : public testing::TestWithParam<MetadataCase>
{};

TEST_P(LoudnessMetadata, ReadsTheLeadingNumber)
{
    const MetadataCase& c = GetParam();
    TempDir dir;
    // An empty text writes no metadata at all, which differs from the "absent" case, where
    // metadata exists but has no loudness.
    WriteLinearModel(dir.Path() / "m.nam", {1.0f}, std::nullopt, c.metadata);
    auto model = Load(dir.Path() / "m.nam");
    EXPECT_EQ(model->HasModelLoudnessDB(), c.present);
    EXPECT_EQ(model->GetModelLoudnessDB(), c.value);
}

// A loudness may be a JSON number or a text that starts with one. 1e40 is valid JSON but too large
// for a float, so it counts as not present instead of becoming infinite; null and text without a
// number are treated the same way.
INSTANTIATE_TEST_SUITE_P(NeuralAudioDsp, LoudnessMetadata,
                         testing::Values(MetadataCase{"number", "\"loudness\": -18.5", true, -18.5f},
                                         MetadataCase{"integer", "\"loudness\": 12", true, 12.0f},
                                         MetadataCase{"text_with_unit", "\"loudness\": \"-18.5 dB\"", true, -18.5f},
                                         MetadataCase{"leading_blanks", "\"loudness\": \"  -3.25\"", true, -3.25f},
                                         MetadataCase{"not_a_number", "\"loudness\": \"abc\"", false, 0.0f},
                                         MetadataCase{"beyond_float_range", "\"loudness\": 1e40", false, 0.0f},
                                         MetadataCase{"null", "\"loudness\": null", false, 0.0f},
                                         MetadataCase{"absent", "\"gain\": 3", false, 0.0f},
                                         MetadataCase{"no_metadata", "", false, 0.0f}),
                         [](const testing::TestParamInfo<MetadataCase>& info) { return std::string(info.param.name); });

TEST(NeuralAudioDsp, ReadsEveryLevelItsFileStates)
{
    TempDir dir;
    // Mixes plain numbers with a text carrying a unit, and gives each level a different value, so
    // that a mix-up between two members would show.
    WriteLinearModel(dir.Path() / "m.nam", {1.0f}, std::nullopt,
                     "\"gain\": 0.6, \"loudness\": -18.25, \"input_level_dbu\": 12, \"output_level_dbu\": \"6 dBu\"");
    auto model = Load(dir.Path() / "m.nam");
    EXPECT_TRUE(model->HasModelGainDB());
    EXPECT_EQ(model->GetModelGainDB(), 0.6f);
    EXPECT_EQ(model->GetModelLoudnessDB(), -18.25f);
    EXPECT_EQ(model->GetModelInputLevelDBu(), 12.0f);
    EXPECT_TRUE(model->HasModelOutputLevelDBu());
    EXPECT_EQ(model->GetModelOutputLevelDBu(), 6.0f);
}

// A host that switched to a comma-decimal locale gets the same numbers.
TEST(NeuralAudioDsp, MetadataReadsTheSameInACommaDecimalLocale)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const char* locale = nullptr;
    // Takes the first locale that is installed. A setlocale call that fails returns null and
    // changes nothing, so the skip below leaves the locale as it was.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name))
        {
            locale = name;
            break;
        }
    if (!locale)
        GTEST_SKIP() << "no comma-decimal locale is installed (scripts/setup.sh generates de_DE.UTF-8)";
    TempDir dir;
    // Both numbers have a fraction, one as a number and one as text: a reader that expected a
    // comma would stop at the point and give -18 and 12.
    WriteLinearModel(dir.Path() / "m.nam", {1.0f}, std::nullopt,
                     "\"loudness\": -18.5, \"input_level_dbu\": \"12.75 dBu\"");
    auto model = Load(dir.Path() / "m.nam");
    // The locale belongs to the whole process, so it is put back as soon as the load is done,
    // before the checks and later tests run.
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(model->GetModelLoudnessDB(), -18.5f) << "in " << locale;
    EXPECT_EQ(model->GetModelInputLevelDBu(), 12.75f) << "in " << locale;
}

TEST(NeuralAudioDsp, SharedModelsWithAndWithoutLevels)
{
    const auto withLevels = SharedModel("nam/wavenet.nam");
    const auto lstm = SharedModel("nam/lstm.nam");
    VORN_REQUIRE_SHARED_MODEL(withLevels);
    VORN_REQUIRE_SHARED_MODEL(lstm);
    auto a = Load(withLevels);
    // Only the presence of the levels is checked, so the test does not depend on the numbers in
    // the shared file.
    EXPECT_TRUE(a->HasModelInputLevelDBu());
    EXPECT_TRUE(a->HasModelOutputLevelDBu());
    EXPECT_TRUE(a->HasModelLoudnessDB());
    auto b = Load(lstm);
    EXPECT_EQ(b->GetModelType(), NeuralAudioDsp::kInternalEngine);
}

TEST(NeuralAudioDsp, CpuLevelMatchesTheBuildThatRuns)
{
    // This test program itself runs, so the processor meets its build's level.
    const int level = GetX86CpuLevel();
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 3);
    // The level is not the number in the build's name: the v3 build needs a level of at least 2,
    // and 3 is accepted too.
    if (std::string(kBuildName) == "x86-64-v3")
    {
        EXPECT_GE(level, 2);
    }
    EXPECT_NO_THROW(X86ProcessorCheck());
}

}  // namespace
}  // namespace vorn::test
