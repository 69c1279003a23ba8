// The recorders' saved state and what may happen during a take: the take
// comes back in a fresh instance and plays; hostile states are refused
// whole, logged, and the rest restores; a file chosen or restored while
// recording is cued only once the take is saved; an over-long path never
// reaches the engine; deactivating while a take is being converted waits for
// the whole file.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plugins/recording/recorder/tests/RecordTestSupport.h"

namespace vorn::test::recorder {
namespace {

using host::PatchValue;
using host::PluginInstance;
using record_ports::kMono;
using record_ports::kPlugin;
using RawProperty = PluginInstance::RawProperty;

RawProperty Property(const char* key, const char* type, const void* bytes, std::size_t size)
{
    RawProperty r;
    r.key = key;
    r.type = type;
    r.bytes.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size);
    return r;
}
RawProperty Text(const std::string& text, const char* type = LV2_ATOM__Path)
{
    return Property(uris::kRecordAudioFile, type, text.c_str(), text.size() + 1);
}

class RecordStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        host_ = std::make_unique<host::Host>(std::vector<std::string>{MainBundle()});
        host_->FileBrowser().SetUploadFolder("audiorecording", dir_.Path().string());
    }
    std::string FileProperty(PluginInstance& p)
    {
        p.ClearNotifications();
        p.PatchGet(uris::kRecordAudioFile);
        p.Run(64);
        return LastAudioFile(p);
    }
    std::vector<std::string> Takes() const { return FilesStartingWith(dir_.Path().string(), "rec-"); }
    TempDir dir_;
    std::unique_ptr<host::Host> host_;
};

// Saved as an atom:Path (POD and portable), restored through lilv into a
// fresh instance: cued paused, and play gives the take back.
TEST_F(RecordStateTest, TheTakeComesBackInAFreshInstanceAndPlays)
{
    for (const char* uri : {kMono.uri, kPlugin.uri})
    {
        SCOPED_TRACE(uri);
        host::StatePtr state;
        std::string take;
        Channels tone;
        {
            PluginInstance p(*host_, uri);
            p.SetControl("format", 1.0f);
            p.Activate();
            tone = Tone(static_cast<int>(p.AudioInputCount()), 9600);
            take = RecordTake(p, tone);
            ASSERT_FALSE(take.empty());
            const auto raw = p.SaveRaw();
            ASSERT_EQ(raw.size(), 1u);
            EXPECT_EQ(raw[0].key, uris::kRecordAudioFile);
            EXPECT_EQ(raw[0].type, LV2_ATOM__Path);
            EXPECT_EQ(raw[0].flags, std::uint32_t{LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE});
            EXPECT_EQ(std::string(raw[0].bytes.data()), take);
            state = p.SaveState(dir_.File("state"));
        }
        PluginInstance q(*host_, uri);
        q.RestoreState(state.get());
        q.Activate();
        // lilv copies the file into the state's folder and restores that copy.
        EXPECT_EQ(std::filesystem::path(FileProperty(q)).filename(), std::filesystem::path(take).filename());
        const Channels played = PlayBack(q, 9600);
        ASSERT_FALSE(played.empty());
        for (std::size_t c = 0; c < played.size(); ++c)
            EXPECT_EQ(played[c], tone[c]) << "channel " << c;
    }
}

// Restores a host or a broken state may hand over: each property is checked
// whole, refusals are logged, and nothing throws out of the callback.
TEST_F(RecordStateTest, HostileStatesAreRefusedWholeAndLogged)
{
    const std::string wav = dir_.File("file.wav");
    host::WriteWav(wav, host::AudioData{48000, {std::vector<float>(4800, 0.25f)}});
    const std::int32_t seven = 7;
    struct Case
    {
        const char* what;
        std::vector<RawProperty> state;
        host::StatePathMapping mapping;
        LV2_State_Status status;
        std::string path;  // the audio file afterwards
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"a path", {Text(wav)}, {}, LV2_STATE_SUCCESS, wav, ""},
        {"a string", {Text(wav, LV2_ATOM__String)}, {}, LV2_STATE_SUCCESS, wav, ""},
        {"nothing", {}, {}, LV2_STATE_SUCCESS, "", ""},
        {"an Int",
         {Property(uris::kRecordAudioFile, LV2_ATOM__Int, &seven, sizeof seven)},
         {},
         LV2_STATE_ERR_BAD_TYPE,
         "",
         "another type"},
        {"2000 characters", {Text("/" + std::string(1999, 'a'))}, {}, LV2_STATE_SUCCESS, "", "longer"},
        {"a path cut short",
         {Property(uris::kRecordAudioFile, LV2_ATOM__Path, wav.data(), wav.size())},
         {},
         LV2_STATE_SUCCESS,
         "",
         "cut short"},
        {"a folder", {Text(dir_.Path().string())}, {}, LV2_STATE_SUCCESS, "", "not restored"},
        {"map-path answering null", {Text(wav)}, {true, true}, LV2_STATE_SUCCESS, wav, "could not map"},
        {"no free-path", {Text(wav)}, {false, false}, LV2_STATE_SUCCESS, wav, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        host_->Log().Clear();
        PluginInstance p(*host_, kMono.uri);
        EXPECT_EQ(p.RestoreRaw(c.state, c.mapping), c.status);
        p.Activate();
        EXPECT_EQ(FileProperty(p), c.path);
        const auto errors = host_->Log().Texts(host::LogLevel::Error);
        if (*c.logged)
        {
            ASSERT_FALSE(errors.empty());
            EXPECT_NE(errors[0].find(c.logged), std::string::npos) << errors[0];
        }
        else
        {
            EXPECT_TRUE(errors.empty()) << errors[0];
        }
        // A null or failing map-path on save keeps the path and still saves.
        const auto saved = p.SaveRaw(c.mapping);
        EXPECT_EQ(saved.size(), c.path.empty() ? 0u : 1u);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// A file chosen (patch:Set) or restored while recording: the take is saved
// whole up to that block, then the chosen file is cued and stays the audio
// file. An over-long path is refused and the take goes on.
TEST_F(RecordStateTest, AFileChosenDuringATakeIsCuedOnceTheTakeIsSaved)
{
    const std::string chosen = dir_.File("chosen.wav");
    const Channels chosenAudio = Tone(1, 4800);
    host::WriteWav(chosen, host::AudioData{48000, chosenAudio});
    struct Case
    {
        const char* what;
        std::function<void(PluginInstance&)> choose;
        bool endsTake;
    };
    const std::vector<Case> cases = {
        {"patch:Set", [&](PluginInstance& p) { p.PatchSet(uris::kRecordAudioFile, PatchValue::Path(chosen)); }, true},
        {"restore", [&](PluginInstance& p) { EXPECT_EQ(p.RestoreRaw({Text(chosen)}), LV2_STATE_SUCCESS); }, true},
        {"patch:Set of 2000 characters",
         [&](PluginInstance& p) { p.PatchSet(uris::kRecordAudioFile, PatchValue::Path("/" + std::string(1999, 'a'))); },
         false},
        {"restore of 2000 characters",
         [&](PluginInstance& p) { EXPECT_EQ(p.RestoreRaw({Text("/" + std::string(1999, 'a'))}), LV2_STATE_SUCCESS); },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const std::string& t : Takes())
            std::filesystem::remove(t);
        host_->Log().Clear();
        PluginInstance p(*host_, kMono.uri);
        p.SetControl("format", 1.0f);
        p.Activate();
        const Channels tone = Tone(1, 25600);
        // Chosen before block 50 of 100: the take ends there, or goes on to the stop.
        Feed(p, tone, 256, [&](std::uint64_t b) {
            p.SetControl("record", b == 0 ? 1.0f : 0.0f);
            if (b == 50)
                c.choose(p);
        });
        Press(p, "stop");
        if (!c.endsTake)
        {
            const std::string take = WaitForTake(p);
            ASSERT_EQ(Takes(), std::vector<std::string>{take});
            EXPECT_EQ(DecodeFile(take, 1)[0], tone[0]) << "the whole take";
            EXPECT_TRUE(host_->Log().Contains(host::LogLevel::Error, "Filename too long.") ||
                        host_->Log().Contains(host::LogLevel::Error, "longer"));
            continue;
        }
        // The take holds blocks 0 to 49 and is named in the log; the chosen
        // file is the audio file.
        ASSERT_TRUE(
            RunUntil(p, [&] { return host_->Log().Contains(host::LogLevel::Note, "The recording is saved as"); }));
        ASSERT_EQ(Takes().size(), 1u);
        EXPECT_EQ(DecodeFile(Takes()[0], 1)[0], std::vector<float>(tone[0].begin(), tone[0].begin() + 50 * 256));
        EXPECT_EQ(FileProperty(p), chosen);
        const Channels played = PlayBack(p, 4800);
        ASSERT_FALSE(played.empty());
        EXPECT_EQ(played[0], chosenAudio[0]);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// Deactivate while a take is being converted (to MP3, the slowest) waits for
// the whole file.
TEST_F(RecordStateTest, DeactivateDuringAConversionWaitsForTheWholeFile)
{
    PluginInstance p(*host_, kPlugin.uri);
    p.SetControl("format", 3.0f);
    p.Activate();
    Feed(p, Tone(2, 96000), 256, [&](std::uint64_t b) { p.SetControl("record", b == 0 ? 1.0f : 0.0f); });
    Press(p, "stop");
    p.Deactivate();
    const auto takes = Takes();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(std::filesystem::path(takes[0]).extension(), ".mp3");
    EXPECT_NEAR(ProbeFile(takes[0]).duration, 2.0, 0.1);
}

}  // namespace
}  // namespace vorn::test::recorder
