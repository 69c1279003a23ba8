// Loop settings per file: a loop set through #loop plays with its period and
// is stored in the host's per-file metadata under "mrLoop"; default settings
// delete the stored value; long stored values are read with a second call;
// a failing host is logged; a new file reports its own settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audiofile/LoopSettings.h"
#include "plugins/recording/player/tests/PlayerTestSupport.h"

namespace vorn::test::player {
namespace {

using host::PatchValue;
using host::PluginInstance;
using player_ports::kPlugin;

// At 48 kHz the loop covers frames 24000 to 48000, a period of 24000. The tests compare this text
// character for character with what is stored and reported, so its spelling matters as well as its
// values.
constexpr const char* kHalfSecondLoop =
    R"({"loopParameters":{"start":0,"loopEnable":true,"loopStart":0.5,"loopEnd":1.0}})";

class PlayerLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        MainHost().Log().Clear();
        MainHost().FileMetadata().SetFailure(0);
        // Three seconds, so the file goes on well past the loop's end at one second and playing on
        // without looping would give different samples.
        path_ = Write(dir_.File("position.wav"), PositionFile(3.0));
    }
    // Runs after a failed assertion too, so a failure code set by one test does not stay in the
    // shared host for the next.
    void TearDown() override { MainHost().FileMetadata().SetFailure(0); }

    std::vector<host::FileMetadataStandIn::Call> CallsFor(const std::string& op) const
    {
        // The host's list of calls is not cleared in SetUp. Matching on this test's file leaves
        // out calls for other files, but calls made earlier in the same test stay in, which is why
        // some tests count from a "before" value.
        std::vector<host::FileMetadataStandIn::Call> calls;
        for (const auto& c : MainHost().FileMetadata().Calls())
            if (c.op == op && c.file == path_)
                calls.push_back(c);
        return calls;
    }
    // An active player with the file cued (paused).
    void Cue(PluginInstance& p)
    {
        p.Activate();
        p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(path_));
        // ASSERT_TRUE returns from the enclosing function, so Cue has to return void.
        ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
    }

    TempDir dir_;
    std::string path_;
};

TEST_F(PlayerLoopTest, ALoopFromHalfASecondToOnePlaysWithAHalfSecondPeriodAndIsStoredForTheFile)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    Cue(p);
    p.PatchSet(uris::kPlayerLoop, PatchValue::String(kHalfSecondLoop));
    Stereo out;
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused, &out));
    Press(p, "play", &out);
    // Three seconds from the first sound: the lead-in and four passes.
    const auto played = [&] {
        // Searched again on every check, as the output grows and may begin with silence. The file
        // needs 48000 frames to reach the loop's end for the first time, which leaves 96000 of the
        // 144000 for repeats.
        const auto first = std::find_if(out.left.begin(), out.left.end(), [](float s) { return s != 0.0f; });
        return first != out.left.end() && out.left.end() - first > 3 * 48000;
    };
    ASSERT_TRUE(RunUntil(p, played, &out));

    const auto calls = CallsFor("set");
    // Exactly one: neither the cue nor the player's own report of the settings may store them
    // again.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, "mrLoop");
    EXPECT_EQ(calls[0].value, kHalfSecondLoop);
    EXPECT_EQ(LastLoopText(p), kHalfSecondLoop);

    // Past the first pass the output repeats every 24000 frames, crossfade included.
    const std::size_t from = out.left.size() - 2 * 24000;
    for (std::size_t i = from; i < from + 24000; ++i)
        ASSERT_EQ(out.left[i], out.left[i + 24000]) << i;
    const auto [low, high] = std::minmax_element(out.left.begin() + from, out.left.end());
    // Scaling by 2 to the 24th turns a sample back into its frame number in the file. The
    // crossfade mixes in up to 25 ms from before the loop's start, 1200 frames, so the lowest may
    // be 22800. The loop's end, frame 48000, is itself not played.
    EXPECT_GE(std::ldexp(*low, 24), 24000 - 1200);
    EXPECT_LT(std::ldexp(*high, 24), 48000);
}

TEST_F(PlayerLoopTest, DefaultSettingsInAnySpellingDeleteTheFilesValue)
{
    MainHost().FileMetadata().Put(path_, "mrLoop", kHalfSecondLoop);
    PluginInstance p(MainHost(), kPlugin.uri);
    Cue(p);
    // Shows that the stored value was really loaded, so the deletions below have something to
    // remove.
    EXPECT_EQ(LastLoopText(p), kHalfSecondLoop);
    // The first text writes the defaults out with other spacing and order, the second is empty.
    // Both must count as default, which takes a comparison of the values and not of the text.
    for (const char* text :
         {R"({ "loopParameters" : { "loopEnd": 0, "loopEnable": false } , "timebase":{"tempo":120}})", ""})
    {
        // The second round still sees the first round's delete, so only a growing count proves a
        // new one.
        const std::size_t before = CallsFor("delete").size();
        p.PatchSet(uris::kPlayerLoop, PatchValue::String(text));
        ASSERT_TRUE(RunUntil(p, [&] { return CallsFor("delete").size() > before; })) << text;
        EXPECT_FALSE(MainHost().FileMetadata().Get(path_, "mrLoop").has_value()) << text;
        EXPECT_TRUE(CallsFor("set").empty()) << text;
        ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
        // Stored again so that the next text also has a value to delete.
        MainHost().FileMetadata().Put(path_, "mrLoop", kHalfSecondLoop);
    }
}

TEST_F(PlayerLoopTest, SettingsThatDifferOnlyInTempoAreStored)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    Cue(p);
    // Leaves out the loop, so only the tempo differs from the default of 120 that the test above
    // sees deleted.
    const std::string text = R"({"timebase":{"tempo":100}})";
    p.PatchSet(uris::kPlayerLoop, PatchValue::String(text));
    ASSERT_TRUE(RunUntil(p, [&] { return !CallsFor("set").empty(); }));
    EXPECT_EQ(MainHost().FileMetadata().Get(path_, "mrLoop"), text);
}

// A stored text of n characters needs n + 1 bytes: up to 1023 characters the
// first 1024-byte read holds it, longer ones take a second read of exactly their size.
TEST_F(PlayerLoopTest, StoredTextsLongerThanTheFirstBufferAreReadWithASecondCall)
{
    struct Case
    {
        std::size_t characters;
        std::vector<std::uint32_t> bufferSizes;
    };
    for (const Case& c : {Case{1023, {1024}}, Case{1024, {1024, 1025}}})
    {
        std::string text = R"({"timebase":{"tempo":100}})";
        // Spaces after the closing brace are legal JSON, so the length changes and the settings do
        // not. The text has 26 characters and gets 997 or 998 spaces.
        text.append(c.characters - text.size(), ' ');
        MainHost().FileMetadata().Put(path_, "mrLoop", text);
        const std::size_t before = CallsFor("get").size();
        // A new player for each length, so the value is read from the host again.
        PluginInstance p(MainHost(), kPlugin.uri);
        Cue(p);
        const auto gets = CallsFor("get");
        std::vector<std::uint32_t> sizes;
        // Skips the reads of the earlier length, which were for the same file.
        for (std::size_t i = before; i < gets.size(); ++i)
            sizes.push_back(gets[i].bufferSize);
        // Compares the whole list, so an extra read fails as much as a wrong size.
        EXPECT_EQ(sizes, c.bufferSizes) << c.characters;
    }
}

TEST_F(PlayerLoopTest, AFailingSetIsLoggedWithTheHostsCodeAndTheLoopStillPlays)
{
    MainHost().FileMetadata().SetFailure(5);
    PluginInstance p(MainHost(), kPlugin.uri);
    Cue(p);
    p.PatchSet(uris::kPlayerLoop, PatchValue::String(kHalfSecondLoop));
    ASSERT_TRUE(RunUntil(p, [&] { return !CallsFor("set").empty(); }));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
    EXPECT_TRUE(MainHost().Log().Contains(host::LogLevel::Error, "VornPlayer: Failed to set loop metadata: 5"));
    EXPECT_EQ(LastLoopText(p), kHalfSecondLoop);
}

TEST_F(PlayerLoopTest, ANewFileStartsFromTheDefaultAndThenReportsItsOwnSettings)
{
    const std::string other = Write(dir_.File("other.wav"), PositionFile(1.0));
    MainHost().FileMetadata().Put(path_, "mrLoop", kHalfSecondLoop);
    PluginInstance p(MainHost(), kPlugin.uri);
    Cue(p);
    ASSERT_EQ(LastLoopText(p), kHalfSecondLoop);
    // Drops the first file's reports, so that what is counted below belongs to the new cue.
    p.ClearNotifications();
    p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(other));
    // A single block: the default has to be reported at once, without waiting for the new file to
    // be cued.
    p.Run(64);
    const auto first = NotificationsOf(p, uris::kPlayerLoop);
    ASSERT_EQ(first.size(), 1u);
    // Parsed before comparing, because this first report may spell out the defaults. The later
    // one, for a file with nothing stored, is an empty text.
    EXPECT_EQ(ParsePlayerSettings(first[0].text), VornPlayerSettings{}) << first[0].text;
    EXPECT_EQ(first[0].text.find('\n'), std::string::npos) << "one line";
    ASSERT_TRUE(RunUntil(p, [&] { return LastLoopText(p).empty(); }));
}

TEST_F(PlayerLoopTest, WithoutTheHostsMetadataTheLoopPropertyIsEmptyAndNothingIsStored)
{
    host::InstanceOptions o;
    o.fileMetadata = false;
    PluginInstance p(MainHost(), kPlugin.uri, o);
    Cue(p);
    ASSERT_TRUE(RunUntil(p, [&] { return LastLoopText(p).empty(); }));
    p.PatchSet(uris::kPlayerLoop, PatchValue::String(kHalfSecondLoop));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
    // The shared host still records calls, so a set made in spite of the missing feature would
    // show up here.
    EXPECT_TRUE(CallsFor("set").empty());
}

}  // namespace
}  // namespace vorn::test::player
