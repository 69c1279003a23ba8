// The file player's saved state: the file and its loop come back in a fresh
// instance, also in a host without per-file metadata; a restored seek position
// cues the file there; restores of the wrong types stop with type errors and
// keep what was restored before them; a state without loop settings restores
// the default ones.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/LoopSettings.h"
#include "plugins/recording/player/tests/PlayerTestSupport.h"

namespace vorn::test::player {
namespace {

using host::PatchValue;
using host::PluginInstance;
using player_ports::kPlugin;
using RawProperty = PluginInstance::RawProperty;

// Some tests compare the player's loop text with this string character for character, so its
// spacing and number format matter. At 48 kHz the loop covers frames 24000 to 48000.
constexpr const char* kLoop = R"({"loopParameters":{"loopEnable":true,"loopStart":0.5,"loopEnd":1.0}})";

RawProperty Property(const char* key, const char* type, const void* bytes, std::size_t size)
{
    RawProperty r;
    r.key = key;
    r.type = type;
    r.bytes.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size);
    return r;
}
RawProperty Text(const char* key, const std::string& text, const char* type = LV2_ATOM__String)
{
    // The size counts the terminating null, which LV2 string and path values include.
    return Property(key, type, text.c_str(), text.size() + 1);
}

class PlayerStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        // Some tests count or search the logged errors, so entries left by an earlier test must go
        // first.
        MainHost().Log().Clear();
        // 3 s at 48 kHz is 144000 frames, and frame n holds n / 2^24, so std::ldexp(sample, 24)
        // gives back the frame number exactly.
        path_ = Write(dir_.File("position.wav"), PositionFile(3.0));
    }
    static std::string FileProperty(PluginInstance& p)
    {
        p.ClearNotifications();
        p.PatchGet(uris::kPlayerAudioFile);
        p.Run(64);
        const auto sent = NotificationsOf(p, uris::kPlayerAudioFile);
        return sent.empty() ? "<none>" : sent.back().text;
    }
    TempDir dir_;
    std::string path_;
};

// Saved with its loop in a host that keeps per-file settings, restored where
// there are none: the loop comes back from the state itself.
TEST_F(PlayerStateTest, TheFileAndItsLoopComeBackInAHostWithoutPerFileMetadata)
{
    std::vector<RawProperty> saved;
    {
        PluginInstance p(MainHost(), kPlugin.uri);
        p.Activate();
        p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(path_));
        ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
        p.PatchSet(uris::kPlayerLoop, PatchValue::String(kLoop));
        // The loop's entry in the file's metadata shows that the player has taken it, so waiting
        // for it keeps the save from running too early.
        ASSERT_TRUE(RunUntil(p, [&] { return MainHost().FileMetadata().Get(path_, "mrLoop").has_value(); }));
        saved = p.SaveRaw();
    }
    ASSERT_EQ(saved.size(), 2u);
    for (const RawProperty& r : saved)
        EXPECT_EQ(r.flags, std::uint32_t{LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE}) << r.key;

    host::InstanceOptions o;
    o.fileMetadata = false;
    PluginInstance q(MainHost(), kPlugin.uri, o);
    ASSERT_EQ(q.RestoreRaw(saved), LV2_STATE_SUCCESS);
    q.Activate();
    ASSERT_TRUE(RunUntilState(q, ProcessorState::Paused));
    EXPECT_EQ(LastLoopText(q), kLoop);
    EXPECT_EQ(FileProperty(q), path_);
    // A host may deactivate and activate again (a new block size): the loop stays.
    q.Deactivate();
    // With the old notifications gone, the check below sees only what the second activation sends:
    // nothing, or the same loop again.
    q.ClearNotifications();
    q.Activate();
    ASSERT_TRUE(RunUntilState(q, ProcessorState::Paused));
    // Paused may show before a late loop message does, so 21 more blocks (5376 frames) give one
    // the chance to arrive.
    int blocks = 0;
    RunUntil(q, [&] { return ++blocks > 20; });
    EXPECT_TRUE(LastLoopText(q) == "<none>" || LastLoopText(q) == kLoop) << LastLoopText(q);
    Stereo out;
    Press(q, "play", &out);
    // Collects more output than the file's 144000 frames. Without the loop the samples would climb
    // towards 143999; with it they stay below 48000, the loop's end at 1.0 s.
    ASSERT_TRUE(RunUntil(
        q, [&] { return out.left.size() > 3 * 48000; }, &out));
    EXPECT_LT(std::ldexp(*std::max_element(out.left.begin(), out.left.end()), 24), 48000) << "the loop plays";
}

TEST_F(PlayerStateTest, ARestoredSeekPositionCuesTheFilePausedThere)
{
    const double seconds = 1.5;
    PluginInstance p(MainHost(), kPlugin.uri);
    ASSERT_EQ(p.RestoreRaw({Text(uris::kPlayerAudioFile, path_, LV2_ATOM__Path),
                            Property(uris::kPlayerSeek, LV2_ATOM__Double, &seconds, sizeof seconds)}),
              LV2_STATE_SUCCESS);
    p.Activate();
    Stereo out;
    // Both conditions must hold after the same block: Paused alone would also be true for a file
    // cued at its start.
    ASSERT_TRUE(RunUntil(p, [&] { return StateOf(p) == ProcessorState::Paused && p.Control("position") == 1.5f; }));
    Press(p, "play", &out);
    ASSERT_TRUE(RunUntil(
        p, [&] { return out.left.back() != 0.0f; }, &out));
    const auto first = std::find_if(out.left.begin(), out.left.end(), [](float s) { return s != 0.0f; });
    // 1.5 s x 48000 = frame 72000. Its sample is not zero, so the first non-zero output is the
    // very frame playback started on.
    EXPECT_EQ(std::ldexp(*first, 24), 72000);
}

// A state holding a seek position and a loop, restored where the host keeps
// no per-file settings: paused at the position, and the loop plays from there.
TEST_F(PlayerStateTest, ARestoredSeekPositionKeepsTheRestoredLoop)
{
    const double seconds = 1.5;
    // The seek at 1.5 s lies inside this loop, frames 24000 to 120000, so playback starts in its
    // middle at frame 72000.
    const std::string loop = R"({"loopParameters":{"loopEnable":true,"loopStart":0.5,"loopEnd":2.5}})";
    host::InstanceOptions o;
    o.fileMetadata = false;
    PluginInstance p(MainHost(), kPlugin.uri, o);
    ASSERT_EQ(p.RestoreRaw({Text(uris::kPlayerAudioFile, path_, LV2_ATOM__Path),
                            Property(uris::kPlayerSeek, LV2_ATOM__Double, &seconds, sizeof seconds),
                            Text(uris::kPlayerLoop, loop)}),
              LV2_STATE_SUCCESS);
    p.Activate();
    ASSERT_TRUE(RunUntil(p, [&] { return StateOf(p) == ProcessorState::Paused && p.Control("position") == 1.5f; }));
    EXPECT_EQ(LastLoopText(p), loop);
    Stereo out;
    Press(p, "play", &out);
    // The loop's end is 48000 frames after the start at 72000, so more than 144000 frames leave
    // room for the jump back and much of a 96000-frame pass.
    ASSERT_TRUE(RunUntil(
        p, [&] { return out.left.size() > 3 * 48000; }, &out));
    const auto first = std::find_if(out.left.begin(), out.left.end(), [](float s) { return s != 0.0f; });
    ASSERT_NE(first, out.left.end());
    EXPECT_EQ(std::ldexp(*first, 24), 72000);
    // Past the loop's end (2.5 s) playback is back at its start (0.5 s).
    const auto last = std::max_element(first, out.left.end());
    // max_element gives the first peak, so the search from there covers what follows the jump. The
    // end is exclusive: 119999 is the highest frame allowed.
    EXPECT_LT(std::ldexp(*last, 24), 120000);
    EXPECT_TRUE(std::any_of(last, out.left.end(), [](float s) { return std::ldexp(s, 24) == 24000; }));
}

TEST_F(PlayerStateTest, ASeekSavedAsFloatIsATypeErrorThatKeepsTheRestoredFile)
{
    const float seconds = 1.5f;
    PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    // The call as a whole fails, yet the file restored in it is not rolled back.
    EXPECT_EQ(p.RestoreRaw({Text(uris::kPlayerAudioFile, path_, LV2_ATOM__Path),
                            Property(uris::kPlayerSeek, LV2_ATOM__Float, &seconds, sizeof seconds)}),
              LV2_STATE_ERR_BAD_TYPE);
    const auto errors = MainHost().Log().Texts(host::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("player__seek_urid"), std::string::npos) << errors[0];
    EXPECT_EQ(FileProperty(p), path_);
}

TEST_F(PlayerStateTest, AStateWithoutLoopSettingsRestoresTheDefaultOnes)
{
    // Gives the player a loop other than the default before the restore; otherwise the test would
    // pass without the restore changing anything.
    MainHost().FileMetadata().Put(path_, "mrLoop", kLoop);
    PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(path_));
    ASSERT_TRUE(RunUntil(p, [&] { return LastLoopText(p) == kLoop; }));
    ASSERT_EQ(p.RestoreRaw({Text(uris::kPlayerAudioFile, path_, LV2_ATOM__Path)}), LV2_STATE_SUCCESS);
    // Only loop texts sent after the restore may count; the one from the first load would
    // otherwise still be found.
    p.ClearNotifications();
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
    // Paused can still be the state from the first load, so the 21 blocks give the background
    // thread time to finish.
    int blocks = 0;
    RunUntil(p, [&] { return ++blocks > 20; });
    // Compares parsed settings, not text, so the way the defaults are written does not matter.
    EXPECT_EQ(ParsePlayerSettings(LastLoopText(p)), VornPlayerSettings{}) << LastLoopText(p);
}

TEST_F(PlayerStateTest, AnAudioFileOfAnotherTypeIsATypeError)
{
    const std::int32_t number = 3;
    PluginInstance p(MainHost(), kPlugin.uri);
    EXPECT_EQ(p.RestoreRaw({Property(uris::kPlayerAudioFile, LV2_ATOM__Int, &number, sizeof number)}),
              LV2_STATE_ERR_BAD_TYPE);
    EXPECT_TRUE(MainHost().Log().Contains(host::LogLevel::Error, "unexpected type for audioFile_urid"));
}

TEST_F(PlayerStateTest, WithoutAFileOnlyTheLoopIsSavedAndASavedStateRoundTripsThroughLilv)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    // Saved before activation and before a file is set: the loop key is stored regardless, the
    // file key is left out.
    const auto empty = p.SaveRaw();
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].key, uris::kPlayerLoop);
    p.Activate();
    p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(path_));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
    const auto state = p.SaveState(dir_.File("saved"));
    PluginInstance q(MainHost(), kPlugin.uri);
    q.RestoreState(state.get());
    q.Activate();
    // This instance was never given a path directly, so a duration of 3.0 shows that it loaded the
    // file from the state.
    ASSERT_TRUE(RunUntil(q, [&] { return q.Control("duration") == 3.0f; }));
    // lilv keeps a copy of the file with the saved state.
    const std::string restored = FileProperty(q);
    EXPECT_EQ(std::filesystem::path(restored).filename(), "position.wav") << restored;
    EXPECT_TRUE(std::filesystem::is_regular_file(restored)) << restored;
}

}  // namespace
}  // namespace vorn::test::player
