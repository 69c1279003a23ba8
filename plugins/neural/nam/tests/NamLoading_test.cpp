// How models reach the neural amp modeller in the test host: through the
// worker, synchronously without one, spaced out when the size control moves,
// collapsed while a load is in flight, unloaded, and several instances at
// once, a load made stale by a newer request abandoned. Loads are counted by the load lines the plug-in prints.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <lv2/atom/atom.h>

#include "framework/Uris.h"
#include "plugins/neural/nam/tests/NamHost.h"
#include "plugins/neural/nam/tests/NamTestFiles.h"

namespace vorn::test {
namespace {

using host::PatchValue;
using host::PluginInstance;
using host::WorkerMode;

class NamLoadingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        MainHost().Log().Clear();
        // Models told apart by their loudness.
        for (int i = 0; i < 4; ++i)
            WriteLinearModel(Model(i), {0.5f, 0.25f}, std::nullopt, "\"loudness\": " + std::to_string(-10 - i));
    }

    std::string Model(int i) const { return (dir_.Path() / ("model" + std::to_string(i) + ".nam")).string(); }
    static std::vector<std::string> Errors() { return MainHost().Log().Texts(host::LogLevel::Error); }
    static float Loudness(const PluginInstance& p)
    {
        const auto sent = MetadataSent(p);
        return sent.empty() ? NAN : static_cast<float>(sent.back()[2]);
    }

    TempDir dir_;
};

host::InstanceOptions WithWorker(WorkerMode mode, double rate = 48000)
{
    host::InstanceOptions o = NamOptions();
    o.worker = mode;
    o.sampleRate = rate;
    return o;
}

// Runs `blocks` blocks of 64 frames, calling `before(block)` first; returns
// the load lines printed meanwhile.
std::size_t CountLoads(PluginInstance& p, int blocks, const std::function<void(int)>& before)
{
    StdoutCapture capture;
    for (int b = 0; b < blocks; ++b)
    {
        before(b);
        p.Run(64);
    }
    Settle(p);
    return LoadLines(capture.Text()).size();
}

TEST_F(NamLoadingTest, WorkerLoadShowsTypeMetadataAndRequestedSize)
{
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    p.SetControl("model_size", 0.75f);
    // The first block tells the user interface there is no model yet.
    p.Run(64);
    const auto first = NotificationsOf(p, uris::kNamModelFile);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].text, "");
    EXPECT_EQ(first[0].valueType, LV2_ATOM__Path);
    StdoutCapture loads;
    LoadModel(p, Model(1));
    EXPECT_EQ(LoadLines(loads.Text()).size(), 1u);
    EXPECT_EQ(p.Control("model_type"), 2.0f);
    // Through the worker: the size the request carried.
    EXPECT_EQ(p.Control("loaded_size"), 0.75f);
    EXPECT_EQ(Loudness(p), -11.0f);
    ASSERT_TRUE(p.LastSet(uris::kNamModelFile));
    EXPECT_EQ(p.LastSet(uris::kNamModelFile)->text, Model(1));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(NamLoadingTest, WithoutWorkerTheLoadHappensInTheSameBlockAndShowsTheModelsWeight)
{
    PluginInstance p(MainHost(), kNamUri, WithWorker(WorkerMode::None));
    SetNeutral(p);
    p.SetControl("model_size", 0.75f);
    StdoutCapture loads;
    p.PatchSet(uris::kNamModelFile, PatchValue::Path(Model(2)));
    p.Run(64);
    EXPECT_EQ(LoadLines(loads.Text()).size(), 1u);
    EXPECT_EQ(p.Control("model_type"), 2.0f);
    EXPECT_EQ(p.Control("loaded_size"), 1.0f);
    p.Run(64);
    EXPECT_EQ(Loudness(p), -12.0f);
}

// At 48 kHz the hold-off is 3200 samples, 50 blocks of 64: a change of the
// size loads once at once; when the hold-off has run out exactly, nothing
// more follows for a size that has not moved since.
TEST_F(NamLoadingTest, SizeChangeLoadsOnceAt48kHz)
{
    PluginInstance p(MainHost(), kNamUri, WithWorker(WorkerMode::Synchronous));
    SetNeutral(p);
    LoadModel(p, Model(0));
    const std::size_t loads = CountLoads(p, 120, [&](int b) {
        if (b == 10)
            p.SetControl("model_size", 0.5f);
    });
    EXPECT_EQ(loads, 1u);
}

// Moves within the hold-off are gathered: one load at the first move, one
// more for the size the port shows when the hold-off has run out.
TEST_F(NamLoadingTest, SizeMovesWithinTheHoldOffAreGatheredIntoOneMoreLoad)
{
    PluginInstance p(MainHost(), kNamUri, WithWorker(WorkerMode::Synchronous));
    SetNeutral(p);
    LoadModel(p, Model(0));
    const std::size_t loads = CountLoads(p, 120, [&](int b) {
        if (b >= 10 && b < 40)
            p.SetControl("model_size", 0.5f + 0.01f * static_cast<float>(b - 10));
    });
    EXPECT_EQ(loads, 2u);
}

// At 44.1 kHz the hold-off (2940 samples) is not a whole number of blocks: it
// runs out inside a block, which loads the size again.
TEST_F(NamLoadingTest, SizeChangeLoadsAgainWhenTheHoldOffRunsOutInsideABlock)
{
    PluginInstance p(MainHost(), kNamUri, WithWorker(WorkerMode::Synchronous, 44100));
    SetNeutral(p);
    LoadModel(p, Model(0));
    const std::size_t loads = CountLoads(p, 120, [&](int b) {
        if (b == 10)
            p.SetControl("model_size", 0.5f);
    });
    EXPECT_EQ(loads, 2u);
}

// While a load waits for the worker, later requests make it stale: the worker
// abandons it (no load, no error, the playing model stays), and one load of
// the latest path follows.
TEST_F(NamLoadingTest, RequestsDuringALoadAbandonItAndTheLastIsLoadedOnce)
{
    PluginInstance p(MainHost(), kNamUri, WithWorker(WorkerMode::Held));
    SetNeutral(p);
    StdoutCapture capture;
    p.PatchSet(uris::kNamModelFile, PatchValue::Path(Model(0)));
    p.Run(64);
    for (int i = 1; i <= 3; ++i)
    {
        p.PatchSet(uris::kNamModelFile, PatchValue::Path(Model(i)));
        p.Run(64);
    }
    EXPECT_EQ(p.GetWorker().Scheduled(), 1u);
    p.GetWorker().Release(1);
    ASSERT_TRUE(p.GetWorker().WaitIdle());
    p.Run(64);  // the reply arrives: abandoned
    p.Run(64);  // the waiting request goes out
    EXPECT_EQ(p.Control("model_type"), 0.0f) << "the abandoned load left no model";
    EXPECT_EQ(p.GetWorker().Scheduled(), 2u);
    p.GetWorker().Release(10);
    Settle(p);
    EXPECT_EQ(LoadLines(capture.Text()).size(), 1u);
    EXPECT_EQ(Loudness(p), -13.0f);
    EXPECT_EQ(p.LastSet(uris::kNamModelFile)->text, Model(3));
    EXPECT_TRUE(Errors().empty());
}

// A hostile model (a metadata object of 200,000 members, 3.4 MB) followed by
// a good one: the good one loads, and the instance closes at once after.
TEST_F(NamLoadingTest, AModelSentAfterAHostileOneLoads)
{
    const std::string hostile = (dir_.Path() / "hostile.nam").string();
    {
        std::ofstream out(hostile);
        out << R"({"version":"0.6.0","architecture":"Linear","config":{"receptive_field":2,"bias":true},)"
            << R"("weights":[0.5,0.25,0.1],"metadata":{)";
        for (int i = 0; i < 200000; ++i)
            out << (i ? "," : "") << "\"member" << i << "\":" << i % 97;
        out << "}}";
    }
    PluginInstance p(MainHost(), kNamUri, WithWorker(WorkerMode::Threaded));
    SetNeutral(p);
    StdoutCapture quiet;
    p.PatchSet(uris::kNamModelFile, PatchValue::Path(hostile));
    p.Run(64);
    const auto sent = std::chrono::steady_clock::now();
    p.PatchSet(uris::kNamModelFile, PatchValue::Path(Model(1)));
    p.Run(64);
    Settle(p);
    EXPECT_EQ(Loudness(p), -11.0f);
    EXPECT_EQ(p.LastSet(uris::kNamModelFile)->text, Model(1));
    // For the record only (machines are busy): how long the good model took.
    std::fprintf(stderr, "the model after the hostile one loaded in %.3f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
}

// An empty path unloads: no model, no metadata, and the old model is deleted
// on the worker, never on the audio thread.
TEST_F(NamLoadingTest, EmptyPathUnloadsOnTheWorker)
{
    VORN_REQUIRE_RT_CHECK();
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    {
        StdoutCapture quiet;
        LoadModel(p, Model(0));
    }
    ASSERT_EQ(p.Control("model_type"), 2.0f);
    const float shownSize = p.Control("loaded_size");
    host::rt::Reset();
    p.PatchSet(uris::kNamModelFile, PatchValue::Path(""));
    p.Run(64);
    Settle(p);
    p.Run(64);
    EXPECT_TRUE(host::rt::Passes(host::rt::Snapshot())) << host::rt::Snapshot().Text();
    EXPECT_EQ(p.Control("model_type"), 0.0f);
    EXPECT_EQ(p.Control("loaded_size"), shownSize);
    EXPECT_EQ(MetadataSent(p).back()[0], 0.0);
    const std::vector<float> in = Guitar(640);
    EXPECT_EQ(Process(p, in, 64), in);
}

// Two instances asking for the same large model at the same moment each load
// their own copy.
TEST_F(NamLoadingTest, TwoInstancesLoadingAtOnceEachGetTheirOwnModel)
{
    std::vector<float> taps(200000);
    for (std::size_t i = 0; i < taps.size(); ++i)
        taps[i] = (i % 7 == 0 ? 0.5f : -0.01f) / static_cast<float>(1 + i / 1000);
    WriteLinearModel(dir_.Path() / "large.nam", taps, std::nullopt, "\"loudness\": -18");
    PluginInstance a(MainHost(), kNamUri, NamOptions());
    PluginInstance b(MainHost(), kNamUri, NamOptions());
    SetNeutral(a);
    SetNeutral(b);
    StdoutCapture capture;
    const std::string path = (dir_.Path() / "large.nam").string();
    a.PatchSet(uris::kNamModelFile, PatchValue::Path(path));
    b.PatchSet(uris::kNamModelFile, PatchValue::Path(path));
    a.Run(64);
    b.Run(64);
    Settle(a);
    Settle(b);
    EXPECT_EQ(LoadLines(capture.Text()).size(), 2u);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(a.Control("model_type"), 2.0f);
    EXPECT_EQ(b.Control("model_type"), 2.0f);
    // Each runs its own model: the same input gives the same output, and
    // running one does not move the other.
    const std::vector<float> in = Guitar(2048);
    const std::vector<float> outA = Process(a, in, 64);
    const std::vector<float> outB = Process(b, in, 64);
    EXPECT_EQ(outA, outB);
}

// A worker that has no room for a request: the plug-in asks again at the next
// block, so the model arrives one block later than it would have, and loading
// goes on working afterwards.
TEST_F(NamLoadingTest, RequestTheWorkerRefusesIsSentAgainAtTheNextBlock)
{
    const auto metadataBlock = [&](std::uint32_t refused) {
        PluginInstance p(MainHost(), kNamUri, WithWorker(WorkerMode::Synchronous));
        SetNeutral(p);
        p.Run(64);
        p.GetWorker().RefuseNext(refused);
        StdoutCapture quiet;
        p.PatchSet(uris::kNamModelFile, PatchValue::Path(Model(1)));
        for (int b = 0; b < 5; ++b)
            p.Run(64);
        EXPECT_EQ(p.GetWorker().Refused(), refused);
        EXPECT_EQ(p.Control("model_type"), 2.0f);
        const auto sent = NotificationsOf(p, uris::kNamModelMetadata);
        return sent.empty() ? 0 : sent.back().block;
    };
    const std::uint64_t accepted = metadataBlock(0);
    const std::uint64_t refusedOnce = metadataBlock(1);
    ASSERT_GT(accepted, 0u);
    EXPECT_EQ(refusedOnce, accepted + 1);
}

// A host that refuses the worker's reply: the model it carried still arrives
// (kept by the plug-in for its next block), and the next load works.
TEST_F(NamLoadingTest, AReplyTheHostRefusesStillLoadsAndTheNextLoadWorks)
{
    host::InstanceOptions o = WithWorker(WorkerMode::Threaded);
    o.refuseReplies = 1;
    PluginInstance p(MainHost(), kNamUri, o);
    SetNeutral(p);
    p.Run(64);
    StdoutCapture quiet;
    for (int i : {1, 2})
    {
        p.PatchSet(uris::kNamModelFile, PatchValue::Path(Model(i)));
        p.Run(64);
        Settle(p);
        EXPECT_EQ(Loudness(p), static_cast<float>(-10 - i)) << "model " << i;
    }
    EXPECT_TRUE(Errors().empty());
}

struct BadInput
{
    const char* name;
    // What the test sends: a path made by `path`, or a raw atom.
    enum Kind
    {
        kPath,
        kRawPath,    // an atom:Path body without its NUL
        kWrongType,  // an atom:Int
    } kind;
    std::string (*path)(const std::filesystem::path& dir);
    const char* stem;  // the file name the error names
};

std::string LongPath(const std::filesystem::path& dir, std::size_t bytes)
{
    // Folders of 200 characters, then a file name filling up to `bytes`.
    std::string path = dir.string();
    while (path.size() + 1 + 200 + 1 + 20 < bytes)
        path += "/" + std::string(200, 'd');
    const std::size_t nameBytes = bytes - path.size() - 1 - 4;
    return path + "/" + std::string(nameBytes, 'n') + ".nam";
}

const BadInput kBadInputs[] = {
    {"missing", BadInput::kPath, [](const std::filesystem::path& d) { return (d / "missing.nam").string(); },
     "missing"},
    {"truncated", BadInput::kPath,
     [](const std::filesystem::path& d) {
         WriteText(d / "cut.nam", "{\"version\": \"0.5.5\", \"architecture\": \"Linear\", \"config\": {\"rec");
         return (d / "cut.nam").string();
     },
     "cut"},
    {"directory", BadInput::kPath,
     [](const std::filesystem::path& d) {
         std::filesystem::create_directory(d / "folder.nam");
         return (d / "folder.nam").string();
     },
     "folder"},
    {"fifo", BadInput::kPath,
     [](const std::filesystem::path& d) {
         ::mkfifo((d / "pipe.nam").c_str(), 0600);
         return (d / "pipe.nam").string();
     },
     "pipe"},
    {"text_file", BadInput::kPath,
     [](const std::filesystem::path& d) {
         WriteText(d / "notes.txt", "{}");
         return (d / "notes.txt").string();
     },
     "notes"},
    {"general_layer_list", BadInput::kPath,
     [](const std::filesystem::path& d) {
         WriteText(d / "layers.json", "{\"layers\": [{\"type\": \"gru\", \"shape\": [null, null, 1], \"weights\": []}, "
                                      "{\"type\": \"dense\", \"shape\": [null, null, 1], \"weights\": []}]}");
         return (d / "layers.json").string();
     },
     "layers"},
    {"path_of_1023_bytes", BadInput::kPath, [](const std::filesystem::path& d) { return LongPath(d, 1023); }, nullptr},
    {"path_of_1024_bytes", BadInput::kPath, [](const std::filesystem::path& d) { return LongPath(d, 1024); }, nullptr},
    {"path_of_5000_bytes", BadInput::kPath, [](const std::filesystem::path& d) { return LongPath(d, 5000); }, nullptr},
    {"path_without_nul", BadInput::kRawPath, [](const std::filesystem::path& d) { return (d / "raw.nam").string(); },
     "raw"},
};

class NamBadInput : public NamLoadingTest, public testing::WithParamInterface<std::tuple<BadInput, WorkerMode>>
{};

// Each bad request is one error in the log naming the file (quoted by the
// worker, bare when loading synchronously), leaves no model - not the previous
// one - with the loaded size as it was, and a valid model loads after it.
TEST_P(NamBadInput, FailsAsALoadAndTheNextModelLoads)
{
    const auto& [bad, mode] = GetParam();
    const bool worker = mode != WorkerMode::None;
    PluginInstance p(MainHost(), kNamUri, WithWorker(mode));
    SetNeutral(p);
    p.SetControl("model_size", 0.75f);
    {
        StdoutCapture quiet;
        LoadModel(p, Model(0));
    }
    ASSERT_EQ(p.Control("model_type"), 2.0f);
    const float shownSize = p.Control("loaded_size");
    MainHost().Log().Clear();

    const std::string path = bad.path(dir_.Path());
    StdoutCapture loads;
    if (bad.kind == BadInput::kRawPath)
        p.PatchSet(uris::kNamModelFile, PatchValue::Raw(LV2_ATOM__Path, path));
    else
        p.PatchSet(uris::kNamModelFile, PatchValue::Path(path));
    p.Run(64);
    Settle(p);
    EXPECT_TRUE(LoadLines(loads.Text()).empty());
    if (!worker)
        p.Deactivate();  // without a worker, what run said is written at the next call outside real time

    const std::string stem = bad.stem ? bad.stem : std::filesystem::path(path).stem().string();
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], worker ? "Can't load model \"" + stem + "\".\n" : "can't load model " + stem + "\n");
    if (!worker)
        p.Activate();  // which tries the same path again
    EXPECT_EQ(p.Control("model_type"), 0.0f);
    EXPECT_EQ(p.Control("loaded_size"), shownSize);
    EXPECT_EQ(MetadataSent(p).back()[0], 0.0);
    const std::vector<float> in = Guitar(640);
    EXPECT_EQ(Process(p, in, 64), in);

    {
        StdoutCapture quiet;
        LoadModel(p, Model(2));
    }
    EXPECT_EQ(p.Control("model_type"), 2.0f);
    EXPECT_EQ(Loudness(p), -12.0f);
}

INSTANTIATE_TEST_SUITE_P(NamLoading, NamBadInput,
                         testing::Combine(testing::ValuesIn(kBadInputs),
                                          testing::Values(WorkerMode::Threaded, WorkerMode::None)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == WorkerMode::None ? "_synchronous" : "_worker");
                         });

// A value of another type than a path or a string is not a model file: it is
// ignored, and the model plays on.
TEST_F(NamLoadingTest, ModelFileOfAnotherTypeIsIgnored)
{
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    {
        StdoutCapture quiet;
        LoadModel(p, Model(0));
    }
    p.ClearNotifications();
    p.PatchSet(uris::kNamModelFile, PatchValue::Int(7));
    p.Run(64);
    Settle(p);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(p.Control("model_type"), 2.0f);
    EXPECT_TRUE(NotificationsOf(p, uris::kNamModelFile).empty());
}

}  // namespace
}  // namespace vorn::test
