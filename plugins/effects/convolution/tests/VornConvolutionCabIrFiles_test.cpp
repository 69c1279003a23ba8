// The cabinet impulse loader's three files: as patch properties (echoes, bad
// values, over-long names), as saved state (round trip, missing and mistyped
// keys, failing path mappings), through the host's file browser, bad files
// and refusing workers, and the checks every plug-in passes.
#include <gtest/gtest.h>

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
using Raw = PluginInstance::RawProperty;

const char* const kCabIr = cab_ir_ports::kPlugin.uri;
const char* const kKeys[] = {uris::kCabIrImpulseFile, uris::kCabIrImpulseFile2, uris::kCabIrImpulseFile3};
constexpr const char* kShippedCabinet = "Vorn 4x12 Closed Back.wav";

class CabIrFiles : public ConvolutionHostTest
{
protected:
    std::string Impulse(const std::string& name, std::uint32_t seed = 3)
    {
        const std::string path = dir_.File(name);
        WriteImpulseFile(path, {ImpulseEncoding::WavFloat, 48000}, TestImpulse(1, 48000, 0.05, seed));
        return path;
    }

    std::string ShippedCabinet() const
    {
        return (std::filesystem::path(MainBundle()) / "impulseFiles" / "CabIR" / kShippedCabinet).string();
    }
};

// The bundle's cabinet loads and sounds like a cabinet: a sine in the
// guitar's band passes, one far above it does not.
TEST_F(CabIrFiles, TheShippedCabinetLoadsAndPassesTheGuitarBand)
{
    ASSERT_TRUE(std::filesystem::is_regular_file(ShippedCabinet()));
    PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(ShippedCabinet()));
    ASSERT_EQ(RunUntilSettled(p), 1.0f);
    RunBlocks(p, 100, 64);
    EXPECT_GT(MeasureGain(p, 1000.0), 10.0 * MeasureGain(p, 12000.0));
    EXPECT_TRUE(Errors().empty());
}

// Each key: a new path is announced in the same block (state changed, then
// the path as an atom:Path); the same path again changes nothing.
TEST_F(CabIrFiles, ANewPathIsAnnouncedInTheSameBlockAndTheSamePathAgainIsNot)
{
    const std::string path = Impulse("cab.wav");
    PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    p.Run(64);
    for (const char* key : kKeys)
    {
        SCOPED_TRACE(key);
        ExpectAnnouncedInTheSameBlock(p, key, path);
        ASSERT_EQ(SettleNewLoad(p), 1.0f);
        ExpectPatchSetsChangeNothing(p, {{key, PatchValue::Path(path)}});
    }
}

// Only a path or a string of the loader's own keys names a file; trailing
// NULs are not part of it; the reverbs' key is not the loader's.
TEST_F(CabIrFiles, PatchSetTakesOnlyTextsOfItsOwnKeys)
{
    const std::string path = Impulse("cab.wav");
    PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(path));
    ASSERT_EQ(RunUntilSettled(p), 1.0f);
    ExpectPatchSetsChangeNothing(
        p, {
               {uris::kCabIrImpulseFile, PatchValue::Int(7)},
               {uris::kCabIrImpulseFile2, PatchValue::Int(7)},
               {uris::kImpulseFile, PatchValue::Path(path + ".other")},
               {uris::kCabIrImpulseFile, PatchValue::Raw(LV2_ATOM__Path, path + std::string(3, '\0'))},
               {uris::kCabIrImpulseFile, PatchValue::String(path)},
           });
    EXPECT_EQ(Answer(p, uris::kCabIrImpulseFile2), "");
}

// A name of 1022 characters loads in any slot; 1023 are refused with state 2
// and the name kept.
TEST_F(CabIrFiles, NamesOfUpTo1022CharactersLoad)
{
    const std::string longest = LongestPath(dir_.Path(), 'c');
    ASSERT_EQ(longest.size(), 1022u);
    WriteImpulseFile(longest, {ImpulseEncoding::Wav16, 48000}, TestImpulse(1, 48000, 0.05));

    PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    p.PatchSet(uris::kCabIrImpulseFile3, PatchValue::Path(longest));
    p.SetControl("level3", 0.0f);
    EXPECT_EQ(RunUntilSettled(p), 1.0f);

    p.PatchSet(uris::kCabIrImpulseFile3, PatchValue::Path(longest + "x"));
    p.Run(64);
    EXPECT_EQ(p.Control("load_state"), 2.0f);
    EXPECT_TRUE(MainHost().Log().WaitFor(LogLevel::Error, "File name too long."));  // written by the worker
    EXPECT_EQ(Answer(p, uris::kCabIrImpulseFile3), longest);
}

// Files no cabinet can use, in any slot: the load fails with one error, the
// output stays finite (silent), and the next good file loads.
TEST_F(CabIrFiles, BadFilesEndInStateTwoWithOneErrorAndTheNextGoodFileLoads)
{
    const std::string good = Impulse("good.wav");
    const std::string huge = dir_.File("huge.flac");
    WriteBytes(huge, FlacHeaderOnly(std::uint64_t{1} << 35, 2, 16, 48000));
    const UnusableImpulseFiles bad = WriteUnusableImpulseFiles(dir_);

    struct Case
    {
        const char* name;
        int slot;
        std::string path;
    };
    const Case cases[] = {
        {"no channels", 1, bad.noChannels}, {"an absurd length", 2, huge},         {"cut short", 0, bad.cutShort},
        {"not audio", 1, bad.notAudio},     {"a folder", 2, dir_.Path().string()}, {"a FIFO", 0, bad.fifo},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
        p.SetControl("level2", 0.0f);
        p.SetControl("level3", 0.0f);
        p.Activate();
        ExpectABadFileFailsOnceAndTheNextGoodOneLoads(p, kKeys[c.slot], c.path, good, SettleNewLoad);
    }
}

// A silent impulse, or all three names cleared after good files, loads: the
// cabinet's path is silent and the dry signal sounds at its level.
TEST_F(CabIrFiles, ASilentImpulseOrNoFileLoadsAndTheDrySignalSounds)
{
    const std::string good = Impulse("good.wav");
    const std::string silent = dir_.File("silent.wav");
    WriteImpulseFile(silent, {ImpulseEncoding::Wav16, 48000}, {std::vector<float>(4800, 0.0f)});
    for (const bool cleared : {false, true})
    {
        SCOPED_TRACE(cleared ? "all names cleared" : "silent impulse");
        PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
        p.SetControl("dry", -6.0f);
        p.Activate();
        if (cleared)
        {
            for (const char* key : kKeys)
                p.PatchSet(key, PatchValue::Path(good));
            ASSERT_EQ(SettleNewLoad(p), 1.0f);
            for (const char* key : kKeys)
                p.PatchSet(key, PatchValue::Path(""));
        }
        else
            p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(silent));
        ASSERT_EQ(SettleNewLoad(p), 1.0f);
        // After the dry path's 0.1 s ramp, the output is the input at -6 dB.
        std::vector<float> in(24000);
        for (std::size_t n = 0; n < in.size(); ++n)
            in[n] = static_cast<float>(0.5 * std::sin(2 * M_PI * 220.0 * n / 48000.0));
        const std::vector<float> out = Process(p, in, 64);
        const double gain = std::pow(10.0, -6.0 / 20);
        for (std::size_t n = 12000; n < in.size(); ++n)
            ASSERT_NEAR(out[n], gain * in[n], 1e-4) << "sample " << n;
    }
}

// A FLAC stream named in capitals, or named .wav, reads by its content.
TEST_F(CabIrFiles, TheReaderIsChosenByContent)
{
    const std::string upper = dir_.File("IR.FLAC");
    WriteImpulseFile(upper, {ImpulseEncoding::Flac24, 48000}, TestImpulse(1, 48000, 0.05));
    const std::string misnamed = dir_.File("flac-inside.wav");
    WriteImpulseFile(misnamed, {ImpulseEncoding::Flac16, 44100}, TestImpulse(1, 44100, 0.05));
    for (const std::string& path : {upper, misnamed})
    {
        PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
        p.Activate();
        p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(path));
        EXPECT_EQ(RunUntilSettled(p), 1.0f) << path;
    }
}

// A worker that refuses the first request: state 2, and the next change loads.
// A held worker and a refused name mid-load: never two jobs outstanding.
TEST_F(CabIrFiles, RefusedRequestsAndNamesNeverWedgeNorDoubleTheLoad)
{
    const std::string a = Impulse("a.wav", 3);
    const std::string b = Impulse("b.wav", 4);
    {
        InstanceOptions options = ReverbOptions(WorkerMode::Threaded);
        options.refuseRequests = 1;
        PluginInstance p(MainHost(), kCabIr, options);
        p.Activate();
        p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(a));
        RunBlocks(p, 10, 64);
        EXPECT_EQ(p.Control("load_state"), 2.0f);
        EXPECT_EQ(p.GetWorker().Refused(), 1u);
        p.PatchSet(uris::kCabIrImpulseFile2, PatchValue::Path(b));
        EXPECT_EQ(SettleNewLoad(p), 1.0f);
    }
    PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Held));
    p.Activate();
    p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(a));
    p.Run(64);
    ASSERT_EQ(p.Control("load_state"), 3.0f);
    p.PatchSet(uris::kCabIrImpulseFile2, PatchValue::Path("/" + std::string(1022, 'x')));
    p.SetControl("level2", -3.0f);  // a change that waits for the load under way
    for (int block = 0; block < 200; ++block)
    {
        p.Run(64);
        ASSERT_LE(p.GetWorker().Pending(), 1u) << "block " << block;
    }
    EXPECT_EQ(p.GetWorker().Scheduled(), 1u);
    p.GetWorker().Release(100);  // this load, its clean-up and the level's reload
    EXPECT_EQ(RunUntilSettled(p), 1.0f);
}

// A host that refuses the worker's replies: each load still settles, and the
// next change loads.
TEST_F(CabIrFiles, RepliesTheHostRefusesStillLoadAndTheNextChangeLoads)
{
    InstanceOptions options = ReverbOptions(WorkerMode::Threaded);
    options.refuseReplies = 2;  // the load's and its clean-up's
    PluginInstance p(MainHost(), kCabIr, options);
    p.Activate();
    p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(Impulse("a.wav", 3)));
    EXPECT_EQ(RunUntilSettled(p), 1.0f);
    p.PatchSet(uris::kCabIrImpulseFile2, PatchValue::Path(Impulse("b.wav", 4)));
    EXPECT_EQ(SettleNewLoad(p), 1.0f);
}

// Saved under the three keys as portable paths (an empty slot as an empty
// string), restored into a new instance through lilv, which then loads them.
TEST_F(CabIrFiles, AStateRoundTripKeepsTheThreeFiles)
{
    const std::string a = Impulse("a.wav", 3);
    const std::string c = Impulse("c.wav", 5);
    PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(a));
    p.PatchSet(uris::kCabIrImpulseFile3, PatchValue::Path(c));
    ASSERT_EQ(RunUntilSettled(p), 1.0f);

    const std::vector<Raw> raw = p.SaveRaw();
    ASSERT_EQ(raw.size(), 3u);
    const std::string expected[] = {a, "", c};
    for (std::size_t k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(raw[k].key, kKeys[k]);
        EXPECT_EQ(raw[k].type, expected[k].empty() ? LV2_ATOM__String : LV2_ATOM__Path);
        EXPECT_EQ(raw[k].flags, static_cast<std::uint32_t>(LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
        EXPECT_EQ(raw[k].bytes.size(), expected[k].size() + 1);
        EXPECT_EQ(std::string(raw[k].bytes.data()), expected[k]);
    }

    host::StatePtr state = p.SaveState(dir_.File("state"));
    PluginInstance q(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
    q.RestoreState(state.get());
    q.Activate();
    EXPECT_EQ(RunUntilSettled(q), 1.0f);
    EXPECT_EQ(std::filesystem::weakly_canonical(Answer(q, uris::kCabIrImpulseFile)),
              std::filesystem::weakly_canonical(a));
    EXPECT_EQ(Answer(q, uris::kCabIrImpulseFile2), "");
    EXPECT_EQ(std::filesystem::weakly_canonical(Answer(q, uris::kCabIrImpulseFile3)),
              std::filesystem::weakly_canonical(c));
}

// A missing key clears its file; a mistyped key is refused naming it (the
// status says so) and leaves its file as it was, while the other keys are
// restored; a host whose path mapping answers null keeps the path, logs, and
// succeeds.
TEST_F(CabIrFiles, RestoreKeepsEachKeyWholeOrNotAtAll)
{
    const std::string a = Impulse("a.wav", 3);
    const std::string b = Impulse("b.wav", 4);
    const std::string c = Impulse("c.wav", 5);
    PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    for (std::size_t k = 0; k < 3; ++k)
        p.PatchSet(kKeys[k], PatchValue::Path(b));
    ASSERT_EQ(RunUntilSettled(p), 1.0f);

    EXPECT_EQ(p.RestoreRaw({PathProperty(kKeys[0], a), PathProperty(kKeys[2], c)}), LV2_STATE_SUCCESS);
    EXPECT_EQ(Answer(p, kKeys[0]), a);
    EXPECT_EQ(Answer(p, kKeys[1]), "");
    EXPECT_EQ(Answer(p, kKeys[2]), c);
    EXPECT_EQ(SettleNewLoad(p), 1.0f);

    MainHost().Log().Clear();
    Raw mistyped{kKeys[1], LV2_ATOM__Int, {7, 0, 0, 0}};
    EXPECT_EQ(p.RestoreRaw({PathProperty(kKeys[0], b), mistyped, PathProperty(kKeys[2], a)}), LV2_STATE_ERR_BAD_TYPE);
    EXPECT_EQ(Errors().size(), 1u);
    EXPECT_TRUE(MainHost().Log().Contains(LogLevel::Error, kKeys[1]));
    EXPECT_EQ(Answer(p, kKeys[0]), b);
    EXPECT_EQ(Answer(p, kKeys[1]), "");
    EXPECT_EQ(Answer(p, kKeys[2]), a);
    EXPECT_EQ(SettleNewLoad(p), 1.0f);

    MainHost().Log().Clear();
    host::StatePathMapping failing;
    failing.answersNull = true;
    const std::vector<Raw> saved = p.SaveRaw(failing);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(std::string(saved[0].bytes.data()), b);
    EXPECT_FALSE(Errors().empty());
    EXPECT_EQ(p.RestoreRaw(saved, failing), LV2_STATE_SUCCESS);
    EXPECT_EQ(Answer(p, kKeys[0]), b);
    EXPECT_EQ(Answer(p, kKeys[2]), a);
}

// The bundle's cabinet folder is published at construction and at every
// restore; a restored path inside the bundle goes through the browser's
// mapping (each string it hands out freed); a failed publication is a warning
// naming the plug-in.
TEST_F(CabIrFiles, TheBundleFolderIsOfferedThroughTheFileBrowser)
{
    host::Host host({MainBundle()});
    host::FileBrowserStandIn& browser = host.FileBrowser();
    browser.SetPathMapping(MainBundle(), "/browser/bundle");
    {
        PluginInstance p(host, kCabIr, ReverbOptions(WorkerMode::Threaded));
        ASSERT_EQ(browser.Publishes().size(), 1u);
        EXPECT_EQ(browser.Publishes()[0].kind, 1);
        EXPECT_EQ(browser.Publishes()[0].resourceFolder, "impulseFiles/CabIR");
        EXPECT_EQ(browser.Publishes()[0].browserFolder, "CabIR");
        EXPECT_TRUE(browser.MapCalls().empty());  // no default file

        EXPECT_EQ(p.RestoreRaw({PathProperty(kKeys[0], ShippedCabinet())}), LV2_STATE_SUCCESS);
        EXPECT_EQ(browser.Publishes().size(), 2u);
        ASSERT_EQ(browser.MapCalls().size(), 1u);
        EXPECT_EQ(browser.MapCalls()[0].resourceFolder, "impulseFiles/CabIR");
        EXPECT_EQ(browser.MapCalls()[0].browserFolder, "CabIR");
        EXPECT_EQ(Answer(p, kKeys[0]), std::string("/browser/bundle/impulseFiles/CabIR/") + kShippedCabinet);
    }
    EXPECT_EQ(browser.Outstanding(), 0u);

    browser.SetPublishStatus(2);
    host.Log().Clear();
    PluginInstance failed(host, kCabIr, ReverbOptions(WorkerMode::Threaded));
    EXPECT_TRUE(host.Log().Contains(LogLevel::Warning, "Vorn Cab IR: Failed to publish resource audio files."));
}

// A NaN or an infinity on the input: that block is silent, the next blocks
// are the cabinet again.
TEST_F(CabIrFiles, ANonFiniteInputSampleSilencesItsBlockOnly)
{
    const std::string path = Impulse("cab.wav");
    PluginInstance p(MainHost(), kCabIr, ReverbOptions(WorkerMode::None));
    p.SetControl("dry", 0.0f);
    p.Activate();
    p.PatchSet(uris::kCabIrImpulseFile, PatchValue::Path(path));
    ExpectANonFiniteInputSampleSilencesItsBlockOnly(p);
}

// ---- the checks every plug-in passes -------------------------------------------

// Files restored before activation, levels and dry moving (a level move
// reloads), another file half-way, the user interface asking for the files.
std::vector<float> ScriptedCabRun(const std::string& first, const std::string& second, const InstanceOptions& options,
                                  host::Host& host, std::size_t* notifications)
{
    PluginInstance p(host, kCabIr, options);
    p.SetControl("dry", -20.0f);
    p.RestoreRaw(
        {PathProperty(kKeys[0], first), PathProperty(kKeys[1], second), PathProperty(kKeys[2], "", LV2_ATOM__String)});
    p.Activate();
    const std::vector<float> out =
        Process(p, PluckedClip(1.0, 48000.0), host::BlockPlan::Fixed(64), [&](std::uint64_t block) {
            p.SetControl("level2", block < 250 ? -40.0f : -6.0f);
            p.SetControl("dry", block < 500 ? -20.0f : -12.0f);
            if (block == 400)
                p.RestoreRaw(
                    {PathProperty(kKeys[0], second), PathProperty(kKeys[1], first), PathProperty(kKeys[2], first)});
            if (block % 97 == 0)
                p.PatchGet(kKeys[block % 3]);
        });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(CabIrFiles, PassesTheChecksEveryPluginPasses)
{
    const std::string a = Impulse("a.wav", 3);
    const std::string b = Impulse("b.wav", 4);
    const auto run = [&](const InstanceOptions& options, host::Host& host, std::size_t* notifications) {
        return ScriptedCabRun(a, b, options, host, notifications);
    };
    ExpectTheChecksEveryPluginPasses(run, kCabIr);
}

}  // namespace
}  // namespace vorn::test
