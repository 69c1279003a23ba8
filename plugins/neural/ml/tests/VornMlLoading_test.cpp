// How the LSTM amplifier chooses and changes models: the tone port against
// the bundle's model list at activation, model changes through the worker
// behind the master's fades, choices that must never be lost, and every kind
// of bad model file, list and path, each with what it logs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "framework/Uris.h"
#include "plugins/neural/ml/tests/MlHost.h"
#include "plugins/neural/ml/tests/MlTestFiles.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using host::PatchValue;
using host::PluginInstance;
using host::WorkerMode;

class MlLoadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        MainHost().Log().Clear();
    }
    TempDir dir_;
};

std::vector<float> Guitar(double seconds)
{
    return PluckedClip(seconds, 48000.0);
}

// The tone port at activation against the five-entry list: beyond the end the
// last entry, a negative value other than -1 the first, -1 the model file
// (none here).
TEST_F(MlLoadingTest, TonePortChoosesFromTheListAtActivation)
{
    struct Case
    {
        float tone;
        const char* file;  // nullptr: no model
        float gainEnabled;
    };
    const std::vector<float> in = Guitar(0.5);
    for (const Case& c : {Case{0, "clean.json", 1}, Case{4, "fuzz.json", 0}, Case{7, "fuzz.json", 0},
                          Case{-3, "clean.json", 1}, Case{2.9f, "blues.json", 1}, Case{-1, nullptr, 0}})
    {
        SCOPED_TRACE(c.tone);
        PluginInstance p(MainHost(), kMlUri, MlOptions());
        p.SetControl("tone", c.tone);
        const std::vector<float> out = Process(p, in, 64);
        EXPECT_EQ(p.Control("gain_enabled"), c.gainEnabled);
        EXPECT_EQ(EchoedPaths(p), std::vector<std::string>{c.file ? Tone(c.file).string() : ""});
        if (c.file)
        {
            // The same output as the model chosen by its path.
            PluginInstance byPath(MainHost(), kMlUri, MlOptions());
            RestoreModel(byPath, Tone(c.file).string());
            EXPECT_EQ(Process(byPath, in, 64), out);
        }
    }
    EXPECT_TRUE(Errors(MainHost()).empty());
}

// A model change at 48 kHz: the master fades to silence over 9600 samples,
// the models change once the new one is in, and the master fades back in
// over 9600 samples; the echo names the new model.
TEST_F(MlLoadingTest, ModelChangeFadesOutSwapsAndFadesIn)
{
    PluginInstance p(MainHost(), kMlUri, MlOptions());
    std::vector<float> in(6 * kFade);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
    const std::uint64_t changeBlock = 300;  // after the activation's fade-in
    const std::vector<float> out = Process(p, in, 64, [&](std::uint64_t b) {
        if (b == changeBlock)
            p.PatchSet(uris::kMlModelFile, PatchValue::Path(Tone("crunch.json").string()));
        if (b == changeBlock + 10)
            p.GetWorker().WaitIdle();  // the new model is in long before the fade-out ends
    });
    ASSERT_EQ(EchoedPaths(p), (std::vector<std::string>{Tone("clean.json").string(), Tone("crunch.json").string()}));
    const std::size_t start = changeBlock * 64;
    float before = 0;
    for (std::size_t i = start - 4800; i < start; ++i)
        before = std::max(before, std::fabs(out[i]));
    // Fading out: each block at most the ramp's share of the level before.
    for (std::size_t b = 0; b < kFade / 64; ++b)
    {
        float peak = 0;
        for (std::size_t i = start + 64 * b; i < start + 64 * (b + 1); ++i)
            peak = std::max(peak, std::fabs(out[i]));
        EXPECT_LE(peak, before * (1.0f - static_cast<float>(64 * b) / kFade) + 1e-4f) << "block " << b;
    }
    // Silent from the end of the fade-out until the swap, then back in over 9600 samples.
    const std::size_t swap = start + kFade;
    EXPECT_EQ(out[swap - 1], 0.0f);
    EXPECT_NE(out[swap + 1], 0.0f);
    float rising = 0;
    for (std::size_t i = swap; i < swap + kFade / 2; ++i)
        rising = std::max(rising, std::fabs(out[i]));
    float after = 0;
    for (std::size_t i = swap + 2 * kFade; i < out.size(); ++i)
        after = std::max(after, std::fabs(out[i]));
    EXPECT_GT(after, 0.05f);
    EXPECT_LT(rising, 0.55f * after);
    // One load, one deletion: both on the worker.
    EXPECT_EQ(p.GetWorker().Scheduled(), 2u);
    EXPECT_TRUE(Errors(MainHost()).empty());
}

// Choices that come while a load is on the worker (held there by the test).
struct Choices
{
    const char* name;
    // Sends the choices; `first` is asked for first and is in flight.
    void (*send)(PluginInstance& p, const std::string& first, const std::string& second);
    int loads;  // loads the worker sees in all (each replaced model is one deletion more)
};

const Choices kChoices[] = {
    // Two changes in one block: only the last is loaded.
    {"two_in_one_block",
     [](PluginInstance& p, const std::string& first, const std::string& second) {
         p.PatchSet(uris::kMlModelFile, PatchValue::Path(first));
         p.PatchSet(uris::kMlModelFile, PatchValue::Path(second));
         p.Run(64);
     },
     1},
    // A change during a load: loaded after it, once, however often it is repeated.
    {"during_a_load",
     [](PluginInstance& p, const std::string& first, const std::string& second) {
         p.PatchSet(uris::kMlModelFile, PatchValue::Path(first));
         p.Run(64);
         for (int i = 0; i < 3; ++i)
         {
             p.PatchSet(uris::kMlModelFile, PatchValue::Path(second));
             p.Run(64);
         }
     },
     2},
    // A restore naming the path already queued keeps it queued.
    {"restore_names_the_queued_path",
     [](PluginInstance& p, const std::string& first, const std::string& second) {
         p.PatchSet(uris::kMlModelFile, PatchValue::Path(first));
         p.Run(64);
         p.PatchSet(uris::kMlModelFile, PatchValue::Path(second));
         p.Run(64);
         RestoreModel(p, second);
         p.Run(64);
     },
     2},
    // The tone port naming the queued entry keeps it queued too.
    {"tone_names_the_queued_entry",
     [](PluginInstance& p, const std::string& first, const std::string&) {
         p.PatchSet(uris::kMlModelFile, PatchValue::Path(first));
         p.Run(64);
         p.SetControl("tone", 4.0f);  // fuzz.json, queued
         p.Run(64);
         p.SetControl("tone", 9.0f);  // beyond the end: fuzz.json again, which stays queued
         p.Run(64);
     },
     2},
};

class MlChoices : public MlLoadingTest, public ::testing::WithParamInterface<Choices>
{};

TEST_P(MlChoices, TheNewestChoiceIsLoadedOnce)
{
    host::InstanceOptions o = MlOptions(WorkerMode::Held);
    PluginInstance p(MainHost(), kMlUri, o);
    p.Run(64);
    const std::string first = Tone("crunch.json").string();
    const std::string second = Tone("fuzz.json").string();
    GetParam().send(p, first, second);
    for (int round = 0; round < 8; ++round)
    {
        p.GetWorker().Release(4);
        p.GetWorker().WaitIdle();
        RunBlocks(p, 2 * kFade / 256 + 2, 256);
    }
    const auto echoed = EchoedPaths(p);
    ASSERT_FALSE(echoed.empty());
    EXPECT_EQ(echoed.back(), second);
    EXPECT_EQ(p.GetWorker().Scheduled(), 2u * GetParam().loads);
    EXPECT_EQ(p.Control("gain_enabled"), 0.0f);  // fuzz.json takes no gain
    EXPECT_TRUE(Errors(MainHost()).empty());
}

INSTANTIATE_TEST_SUITE_P(MlLoading, MlChoices, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// A host that refuses the worker's reply (here the first model's): the model
// still arrives, and the next choices load.
TEST_F(MlLoadingTest, AReplyTheHostRefusesStillLoadsAndTheNextLoadWorks)
{
    host::InstanceOptions o = MlOptions(WorkerMode::Threaded);
    o.refuseReplies = 1;
    PluginInstance p(MainHost(), kMlUri, o);
    p.Run(64);
    ChooseModel(p, Tone("fuzz.json").string());
    EXPECT_EQ(p.Control("gain_enabled"), 0.0f);  // fuzz.json takes no gain
    ChooseModel(p, Tone("clean.json").string());
    EXPECT_EQ(p.Control("gain_enabled"), 1.0f);
    EXPECT_EQ(p.GetWorker().Refused(), 0u);
    EXPECT_TRUE(Errors(MainHost()).empty());
}

// Bad model files and paths: each is logged once with its path, the model
// playing stays, and the master comes back within 0.2 s, so that once the
// fades are over the output is what it would have been without the request.
struct BadModel
{
    const char* name;
    std::string (*make)(const fs::path& dir);
    bool fades;  // the request reached the worker (else refused at once)
};

std::string Written(const fs::path& dir, const char* name, const MlFile& f)
{
    WriteMlFile(dir / name, f);
    return (dir / name).string();
}

const BadModel kBadModels[] = {
    {"nan_weight",
     [](const fs::path& d) {
         MlFile f;
         f.edit = [](auto&, auto& whh, auto&, auto&, auto&) { whh[2][3] = NAN; };
         return Written(d, "nan.json", f);
     },
     true},
    {"infinite_weight",
     [](const fs::path& d) {
         MlFile f;
         f.edit = [](auto& wih, auto&, auto&, auto&, auto&) { wih[0][0] = INFINITY; };
         return Written(d, "inf.json", f);
     },
     true},
    {"no_layer_count",
     [](const fs::path& d) {
         MlFile f;
         f.layers = -1;
         return Written(d, "layers.json", f);
     },
     true},
    {"four_inputs",
     [](const fs::path& d) {
         MlFile f;
         f.inputs = 4;
         return Written(d, "inputs.json", f);
     },
     true},
    {"bias_lengths_differ",
     [](const fs::path& d) {
         MlFile f;
         f.edit = [](auto&, auto&, auto& bih, auto&, auto&) { bih.push_back(0); };
         return Written(d, "bias.json", f);
     },
     true},
    {"truncated",
     [](const fs::path& d) {
         std::ofstream(d / "cut.json") << MlFileText(MlFile{}).substr(0, 900);
         return (d / "cut.json").string();
     },
     true},
    {"missing", [](const fs::path& d) { return (d / "missing.json").string(); }, true},
    {"directory",
     [](const fs::path& d) {
         fs::create_directory(d / "folder.json");
         return (d / "folder.json").string();
     },
     true},
    {"fifo",
     [](const fs::path& d) {
         ::mkfifo((d / "pipe.json").c_str(), 0600);
         return (d / "pipe.json").string();
     },
     true},
    {"path_of_5000_bytes", [](const fs::path& d) { return d.string() + "/" + std::string(4990, 'n') + ".json"; },
     false},
};

class MlBadModel : public MlLoadingTest, public ::testing::WithParamInterface<BadModel>
{};

TEST_P(MlBadModel, IsLoggedAndThePlayingModelStays)
{
    const std::string path = GetParam().make(dir_.Path());
    const std::vector<float> in = Guitar(1.5);
    PluginInstance undisturbed(MainHost(), kMlUri, MlOptions());
    const std::vector<float> want = Process(undisturbed, in, 64);

    PluginInstance p(MainHost(), kMlUri, MlOptions());
    const std::uint64_t requestBlock = 200;
    std::vector<float> out = Process(p, in, 64, [&](std::uint64_t b) {
        if (b == requestBlock)
            p.PatchSet(uris::kMlModelFile, PatchValue::Path(path));
        if (b == requestBlock + 5)
            p.GetWorker().WaitIdle();
    });
    Settle(p);
    const auto errors = Errors(MainHost());
    ASSERT_EQ(errors.size(), 1u);
    if (GetParam().fades)
        EXPECT_EQ(errors[0], "VornlML: Failed to load model file (" + path + ").\n");
    else
        EXPECT_EQ(errors[0].rfind("VornlML: Failed to load model file (", 0), 0u) << errors[0];
    EXPECT_EQ(EchoedPaths(p), std::vector<std::string>{Tone("clean.json").string()});

    // The dip lasts at most the two fades; after them nothing differs.
    const std::size_t back = requestBlock * 64 + 64 * 6 + 2 * kFade;
    for (std::size_t i = back; i < out.size(); ++i)
        ASSERT_EQ(out[i], want[i]) << "sample " << i;
    bool dipped = false;
    for (std::size_t i = requestBlock * 64; i < back; ++i)
        dipped = dipped || out[i] != want[i];
    EXPECT_EQ(dipped, GetParam().fades);

    // And the next good model loads.
    ChooseModel(p, Tone("lead.json").string());
    EXPECT_EQ(EchoedPaths(p).back(), Tone("lead.json").string());
}

INSTANTIATE_TEST_SUITE_P(MlLoading, MlBadModel, ::testing::ValuesIn(kBadModels),
                         [](const auto& info) { return std::string(info.param.name); });

// The bundle's model list, as a copy of the bundle holds it.
TEST_F(MlLoadingTest, ListWithWindowsLineEndsLoads)
{
    BundleCopy copy("clean.json\r\ncrunch.json\r\nblues.json\r\nlead.json\r\nfuzz.json\r\n");
    PluginInstance p(copy.Host(), kMlUri, MlOptions());
    p.SetControl("tone", 1.0f);
    p.Run(64);
    EXPECT_EQ(EchoedPaths(p), std::vector<std::string>{Tone(copy.Folder(), "crunch.json").string()});
    EXPECT_TRUE(Errors(copy.Host()).empty());
}

// An empty line is an entry too (the entries after it keep their numbers); it
// names the tones folder, which fails to load and is logged.
TEST_F(MlLoadingTest, EmptyLineInTheListIsAnEntryThatFails)
{
    BundleCopy copy("clean.json\n\nfuzz.json\n");
    PluginInstance p(copy.Host(), kMlUri, MlOptions());
    p.SetControl("tone", 1.0f);
    p.Run(64);
    const std::string folder = (fs::path(copy.Folder()) / "models" / "tones" / "").string();
    EXPECT_EQ(Errors(copy.Host()), std::vector<std::string>{"VornlML: Failed to load model file (" + folder + ").\n"});
    EXPECT_EQ(p.Control("gain_enabled"), 0.0f);
    copy.Host().Log().Clear();
    p.SetControl("tone", 2.0f);
    Settle(p);
    RunBlocks(p, 2 * kFade / 256 + 2, 256);
    EXPECT_EQ(EchoedPaths(p).back(), Tone(copy.Folder(), "fuzz.json").string());
    EXPECT_TRUE(Errors(copy.Host()).empty());
}

// Without a list: logged once per activation; the plug-in plays without a model.
TEST_F(MlLoadingTest, MissingListIsLoggedOncePerActivation)
{
    BundleCopy copy(nullptr);
    PluginInstance p(copy.Host(), kMlUri, MlOptions());
    RunBlocks(p, 10, 64);
    EXPECT_EQ(Errors(copy.Host()), std::vector<std::string>{"VornML: Can't locate model resource files.\n"});
    EXPECT_EQ(p.Control("gain_enabled"), 0.0f);
    p.Deactivate();
    p.Activate();
    RunBlocks(p, 10, 64);
    EXPECT_EQ(Errors(copy.Host()).size(), 2u);
}

}  // namespace
}  // namespace vorn::test
