// Hostile input to the file player, one table: each case sends what a broken
// user interface, state or host might, then the player must still play the
// next file it is given, never lose an output block, and deactivate.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "plugins/recording/player/tests/PlayerTestSupport.h"

namespace vorn::test::player {
namespace {

using host::PatchValue;
using host::PluginInstance;
using player_ports::kPlugin;

// Pastes both bounds into the JSON as bare text without quotes, so a caller can send values that
// no float formatting would give. Loop("NaN", "1") yields "loopStart":NaN, which is not valid
// JSON, while Loop("5", "7") yields a well-formed loop that the file does not contain.
std::string Loop(const std::string& start, const std::string& end)
{
    return R"({"loopParameters":{"loopEnable":true,"loopStart":)" + start + R"(,"loopEnd":)" + end + "}}";
}

class PlayerBadInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        MainHost().Log().Clear();
        // Two seconds of audio, so the case that loops from 5 to 7 lies wholly past the end, and
        // the one from 0.5 to 1e300 starts inside the file and ends outside it.
        path_ = Write(dir_.File("position.wav"), PositionFile(2.0));
    }
    TempDir dir_;
    std::string path_;
};

struct Case
{
    const char* name;
    // Called with the player already cued and play pressed. The folder is new for each case; the
    // FIFO and directory cases use it.
    std::function<void(PluginInstance&, const std::string& path, const std::string& folder)> send;
    // Expected afterwards: a log line containing this (empty: no error logged),
    // whether the engine may end in its error state, and whether the file's
    // stored loop settings are left as they were.
    const char* logged;
    // True only permits the error state: the test then accepts paused or playing as well.
    bool errorState;
    bool storedUnchanged;
};

TEST_F(PlayerBadInputTest, EachHostileInputHasItsExpectedResultAndTheNextCueWorks)
{
    // Enables no loop but has a tempo of 90, so it differs from the default settings, which would
    // not be kept for the file.
    const std::string stored = R"({"timebase":{"tempo":90}})";
    // The seek to 1e300 is sent as a Double because it exceeds a float's largest value, about
    // 3.4e38. 1e30 fits a Float, yet at 48000 frames a second it is 4.8e34 frames, more than a
    // 64-bit integer can hold.
    const std::vector<Case> cases = {
        {"loop start NaN",
         [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerLoop, PatchValue::String(Loop("NaN", "1"))); }, "", false,
         false},
        {"loop start negative",
         [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerLoop, PatchValue::String(Loop("-1", "1"))); }, "", false,
         false},
        {"loop end past the end",
         [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerLoop, PatchValue::String(Loop("5", "7"))); }, "", false,
         false},
        {"loop end 1e300",
         [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerLoop, PatchValue::String(Loop("0.5", "1e300"))); }, "",
         false, false},
        {"loop text not JSON",
         [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerLoop, PatchValue::String("{\"loopParameters\":")); },
         "loop settings", true, true},
        {"loop text of 3000 characters",
         [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerLoop, PatchValue::String(std::string(3000, ' '))); },
         "Command size exceeds structure size", false, true},
        {"path of 2000 characters",
         [](auto& p, auto&, auto&) {
             p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path("/" + std::string(1999, 'a')));
         },
         "Filename too long.", false, true},
        {"a FIFO",
         [](auto& p, auto&, const std::string& folder) {
             const std::string fifo = folder + "/fifo.wav";
             // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would
             // wait without end.
             mkfifo(fifo.c_str(), 0600);
             p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(fifo));
         },
         "", true, true},
        {"a directory",
         [](auto& p, auto&, const std::string& folder) {
             p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(folder));
         },
         "", true, true},
        {"seek -1", [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerSeek, PatchValue::Float(-1.0f)); }, "", false,
         true},
        {"seek NaN", [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerSeek, PatchValue::Float(NAN)); }, "", false,
         true},
        {"seek 1e300", [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerSeek, PatchValue::Double(1e300)); }, "",
         false, true},
        {"seek 1e30", [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerSeek, PatchValue::Float(1e30f)); }, "", false,
         true},
        {"seek infinite", [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerSeek, PatchValue::Float(INFINITY)); }, "",
         false, true},
        {"audio file as Int", [](auto& p, auto&, auto&) { p.PatchSet(uris::kPlayerAudioFile, PatchValue::Int(7)); }, "",
         false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The host and its log are shared by all cases; clearing here makes errors[0] below belong
        // to this case.
        MainHost().Log().Clear();
        // Put back for each case, since an earlier one may have replaced it, and before the cue,
        // so that the player finds it with the file.
        MainHost().FileMetadata().Put(path_, "mrLoop", stored);
        // Declared before the player, so it is destroyed after it.
        TempDir folder;
        PluginInstance p(MainHost(), kPlugin.uri);
        p.Activate();
        p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(path_));
        ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
        Press(p, "play");

        c.send(p, path_, folder.Path().string());
        int blocks = 0;
        // The state just after sending may still be the old one, so the first 40 checks are never
        // accepted. From the 41st on, any settled state ends the wait; idle and the cueing states
        // do not.
        ASSERT_TRUE(RunUntil(p, [&] {
            const ProcessorState s = StateOf(p);
            return ++blocks > 40 &&
                   (s == ProcessorState::Paused || s == ProcessorState::Playing || s == ProcessorState::Error);
        }));
        if (!c.errorState)
        {
            EXPECT_NE(StateOf(p), ProcessorState::Error);
        }
        if (*c.logged)
        {
            // Has to stop the test on failure, because errors[0] below needs at least one entry.
            ASSERT_TRUE(MainHost().Log().WaitForAny(host::LogLevel::Error));  // the engine's thread writes it
        }
        const auto errors = MainHost().Log().Texts(host::LogLevel::Error);
        if (*c.logged)
        {
            EXPECT_NE(errors[0].find(c.logged), std::string::npos) << errors[0];
        }
        if (c.storedUnchanged)
        {
            // A deleted value fails here too, as an empty optional never equals the text.
            EXPECT_EQ(MainHost().FileMetadata().Get(path_, "mrLoop"), stored);
        }

        // The player goes on: the file cued again plays from its start.
        const std::string next = Write(folder.File("next.wav"), PositionFile(1.0));
        p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(next));
        ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
        Stereo out;
        Press(p, "play", &out);
        ASSERT_TRUE(RunUntil(
            p, [&] { return out.left.back() != 0.0f; }, &out));
        // The count is not reset after the hostile input, so it is not limited to the blocks of
        // the second file.
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);

        const auto before = std::chrono::steady_clock::now();
        // Called explicitly instead of being left to the destructor, so that its duration can be
        // checked under the case's name.
        p.Deactivate();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10)) << "deactivate returns";
    }
}

}  // namespace
}  // namespace vorn::test::player
