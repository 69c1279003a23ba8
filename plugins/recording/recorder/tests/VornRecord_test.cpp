// The recorders in the test host: their Turtle, the buttons and lamps, the
// input level and meter, playback of the take, the recordings folder the host
// gives (or not), and the checks every plug-in passes (host modes, both
// builds, the real-time check while recording and playing, in place).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/recording/recorder/tests/RecordTestSupport.h"

namespace vorn::test::recorder {
namespace {

using host::PatchValue;
using host::PluginInstance;
using record_ports::kMono;
using record_ports::kPlugin;

class RecordTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
    // A host of the test's own, whose file browser gives `folder` for recordings.
    host::Host& HostRecordingTo(const std::string& folder)
    {
        host_ = std::make_unique<host::Host>(std::vector<std::string>{MainBundle()});
        host_->FileBrowser().SetUploadFolder("audiorecording", folder);
        return *host_;
    }
    std::unique_ptr<host::Host> host_;
    TempDir dir_;
};

TEST_F(RecordTest, TurtleDescribesBothPortTables)
{
    ExpectPortsMatchTable(kMono);
    ExpectPortsMatchTable(kPlugin);
}

// A float take plays back sample for sample in place of the input; record
// while recording ends the take; stop during playback goes back to the start.
TEST_F(RecordTest, TakePlaysBackExactlyInPlaceOfTheInputAndStopReturnsToItsStart)
{
    for (const char* uri : {kMono.uri, kPlugin.uri})
    {
        SCOPED_TRACE(uri);
        PluginInstance p(HostRecordingTo(dir_.Path().string()), uri);
        p.SetControl("format", 1.0f);
        p.Activate();
        const int channels = static_cast<int>(p.AudioInputCount());
        const Channels tone = Tone(channels, 24000);
        // Pressing record again ends the take.
        Feed(p, tone, 256, [&](std::uint64_t b) { p.SetControl("record", b == 0 || b == 93 ? 1.0f : 0.0f); });
        const std::string take = WaitForTake(p);
        ASSERT_FALSE(take.empty());
        EXPECT_EQ(std::filesystem::path(take).parent_path(), dir_.Path());
        const std::size_t recorded = 93 * 256;

        // Play: the take replaces a loud input, from its first frame.
        p.SetControl("play", 1.0f);
        Channels out(channels);
        const Channels loud(channels, std::vector<float>(256, 0.9f));
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kWatchdogSeconds));
        bool lampSeen = false;
        std::size_t played = 0;
        while (played < recorded + 4096 && std::chrono::steady_clock::now() < deadline)
        {
            const Channels o = Feed(p, loud, 256);
            p.SetControl("play", 0.0f);
            lampSeen |= p.Control("play_lamp") == 1.0f;
            for (int c = 0; c < channels; ++c)
                out[c].insert(out[c].end(), o[c].begin(), o[c].end());
            played += lampSeen ? 256 : 0;
            // Room for the cue; the blocks themselves are not paced.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(lampSeen);
        // The take begins with sin(0) = 0; its second frame is the first that is not.
        const auto second = std::find(out[0].begin(), out[0].end(), tone[0][1]);
        ASSERT_NE(second, out[0].end());
        const std::size_t first = static_cast<std::size_t>(second - out[0].begin()) - 1;
        ASSERT_GE(out[0].size(), first + recorded);
        for (int c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < recorded; ++i)
                ASSERT_EQ(out[c][first + i], tone[c][i]) << "channel " << c << " frame " << i;

        // Stop: back at the start, paused, the input heard again.
        Press(p, "stop");
        ASSERT_TRUE(RunUntil(p, [&] { return p.Control("time") == 0.0f && p.Control("play_lamp") == 0.0f; }));
        const Channels after = Feed(p, loud, 256);
        EXPECT_EQ(after[0][255], 0.9f);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// The input level sets what is recorded, and the meter shows it; the
// pass-through keeps the input as it is.
TEST_F(RecordTest, InputLevelScalesTheTakeAndTheMeterButNotThePassThrough)
{
    struct Case
    {
        float levelDb;
        float meterDb;  // of a -6 dBFS tone
    };
    for (const Case c : {Case{0.0f, -6.0f}, Case{-12.0f, -18.0f}, Case{-60.0f, -60.0f}})
    {
        SCOPED_TRACE(c.levelDb);
        PluginInstance p(HostRecordingTo(dir_.Path().string()), kMono.uri);
        p.SetControl("format", 1.0f);
        p.SetControl("input_level", c.levelDb);
        p.Activate();
        const Channels tone = Tone(1, 9600);
        const Channels passed =
            Feed(p, tone, 64, [&](std::uint64_t b) { p.SetControl("record", b == 0 ? 1.0f : 0.0f); });
        EXPECT_EQ(passed[0], tone[0]);
        EXPECT_NEAR(p.Control("vu"), c.meterDb, 0.01f);
        Press(p, "stop");
        const std::string take = WaitForTake(p);
        ASSERT_FALSE(take.empty());
        const Channels recorded = DecodeFile(take, 1);
        ASSERT_EQ(recorded[0].size(), tone[0].size());
        const float gain = c.levelDb == -60.0f
                               ? 0.0f
                               : static_cast<float>(std::exp(static_cast<double>(c.levelDb) * 0.115129254758358));
        for (std::size_t i = 0; i < tone[0].size(); ++i)
            ASSERT_EQ(recorded[0][i], tone[0][i] * gain) << i;
    }
}

// The recordings folder, from the host's file browser or without one; HOME
// is set before instantiation and put back after. Folders with a quote,
// blanks, a dollar sign and a leading "-" record like any other.
TEST_F(RecordTest, TakesGoToTheFolderTheHostGivesElseToTmp)
{
    const std::string home = dir_.File("home");
    const std::string odd = dir_.File("it's a $folder/-takes");
    struct Case
    {
        const char* what;
        std::optional<std::string> answer;  // the browser's upload folder; nullopt: null
        bool browser;
        const char* home;  // HOME; null: unset
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a folder", dir_.File("takes"), true, "/root", dir_.File("takes") + "/"},
        {"a folder with a quote, blanks, $ and a leading -", odd, true, "/root", odd + "/"},
        {"an empty answer", std::string(), true, home.c_str(), home + "/Music/VorN Recordings/"},
        {"an empty answer, HOME empty", std::string(), true, "", "/tmp/"},
        {"an empty answer, HOME unset", std::string(), true, nullptr, "/tmp/"},
        {"a null answer", std::nullopt, true, home.c_str(), "/tmp/"},
        {"no file browser", std::string("/never"), false, home.c_str(), "/tmp/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        host::Host h({MainBundle()});
        h.FileBrowser().SetUploadFolder("audiorecording", c.answer);
        host::InstanceOptions o;
        o.fileBrowser = c.browser;
        std::string take;
        {
            const ScopedEnv env("HOME", c.home);
            PluginInstance p(h, kMono.uri, o);
            EXPECT_EQ(h.FileBrowser().Outstanding(), 0u) << "the folder's text went back to the host";
            p.Activate();
            take = RecordTake(p, Tone(1, 4800));
        }
        ASSERT_FALSE(take.empty());
        EXPECT_EQ(std::filesystem::path(take).parent_path().string() + "/", c.expected);
        EXPECT_EQ(std::filesystem::path(take).filename().string().rfind("rec-", 0), 0u) << take;
        EXPECT_EQ(DecodeFile(take, 1)[0].size(), 4800u);
        if (c.expected == "/tmp/")
            std::filesystem::remove(take);
    }
}

// Something that fails while recording (here the folder is a regular file)
// flashes both lamps three times over 1.5 s, publishes an empty file, and the
// recorder is idle again: the next take records.
TEST_F(RecordTest, AFailedTakeFlashesBothLampsThreeTimesAndTheNextTakeRecords)
{
    const std::string blocked = dir_.File("not-a-folder");
    std::ofstream(blocked) << "x";
    host::Host& h = HostRecordingTo(blocked);
    PluginInstance p(h, kMono.uri);
    p.Activate();
    Feed(p, Tone(1, 4800), 480, [&](std::uint64_t b) { p.SetControl("record", b == 0 ? 1.0f : 0.0f); });
    Press(p, "stop", 480);
    // 10 ms blocks from the first block both lamps are lit until the
    // flashing has ended (both dark for 0.5 s).
    ASSERT_TRUE(RunUntil(
        p, [&] { return p.Control("record_lamp") == 1.0f && p.Control("play_lamp") == 1.0f; }, 480));
    std::vector<float> lamps{1.0f};
    int dark = 0;
    ASSERT_TRUE(RunUntil(
        p,
        [&] {
            EXPECT_EQ(p.Control("record_lamp"), p.Control("play_lamp"));
            lamps.push_back(p.Control("record_lamp"));
            dark = lamps.back() == 0.0f ? dark + 1 : 0;
            return dark > 50;
        },
        480));
    int flashes = 0;
    std::size_t lit = 0;
    for (std::size_t i = 0; i < lamps.size(); ++i)
    {
        flashes += lamps[i] == 1.0f && (i == 0 || lamps[i - 1] == 0.0f);
        lit += lamps[i] == 1.0f;
    }
    EXPECT_EQ(flashes, 3);
    EXPECT_NEAR(static_cast<double>(lit), 75.0, 2.0) << "three flashes of 250 ms in 10 ms blocks";
    EXPECT_EQ(LastAudioFile(p), "");
    // No take is lost: it is kept where the engine could write it, and the log says where.
    ASSERT_TRUE(h.Log().WaitForAny(host::LogLevel::Error));  // the engine's thread writes it
    const auto errors = h.Log().Texts(host::LogLevel::Error);
    const std::size_t open = errors[0].find("kept as \"");
    ASSERT_NE(open, std::string::npos) << errors[0];
    const std::string kept = errors[0].substr(open + 9, errors[0].find('"', open + 9) - open - 9);
    EXPECT_EQ(DecodeFile(kept, 1)[0], Tone(1, 4800)[0]);
    std::filesystem::remove(kept);

    std::filesystem::remove(blocked);
    std::filesystem::create_directory(blocked);
    const std::string take = RecordTake(p, Tone(1, 4800));
    ASSERT_FALSE(take.empty());
    EXPECT_EQ(DecodeFile(take, 1)[0].size(), 4800u);
}

// Removes the takes a run left in /tmp/ (hosts without a recordings folder)
// since `start`, once its instance has saved them.
void RemoveTakesSince(std::filesystem::file_time_type start)
{
    for (const std::string& f : FilesStartingWith("/tmp", "rec-"))
    {
        std::error_code ec;
        if (std::filesystem::last_write_time(f, ec) >= start && !ec)
            std::filesystem::remove(f, ec);
    }
}

// The script the kit's checks replay: a tone through a moving input level,
// with a take recorded along the way (the pass-through is the same in every
// mode; the take's file is not compared and is removed).
std::vector<float> Scripted(const host::InstanceOptions& o, host::Host& h, std::size_t* notifications, const char* uri)
{
    const auto start = std::filesystem::file_time_type::clock::now();
    PluginInstance p(h, uri, o);
    const std::vector<float> out = Process(p, Noise(48000, 0.3f), 100, [&](std::uint64_t b) {
        p.SetControl("input_level", -20.0f + 0.1f * static_cast<float>(b % 300));
        p.SetControl("record", b == 3 ? 1.0f : 0.0f);
        p.SetControl("stop", b == 200 ? 1.0f : 0.0f);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    p.Deactivate();
    RemoveTakesSince(start);
    return out;
}

class RecordChecks : public RecordTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(RecordChecks, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(
        [&](const host::InstanceOptions& o, host::Host& h, std::size_t* n) { return Scripted(o, h, n, GetParam()); },
        {});
}

TEST_P(RecordChecks, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(
        [&](const host::InstanceOptions& o, host::Host& h, std::size_t* n) { return Scripted(o, h, n, GetParam()); },
        {});
}

// In place (one buffer for input and output) equals out of place, while
// recording and while the take plays.
TEST_P(RecordChecks, InPlaceEqualsOutOfPlace)
{
    const auto run = [&](bool inPlace) {
        host::Host& h = HostRecordingTo(dir_.Path().string());
        host::InstanceOptions o;
        o.inPlace = inPlace;
        PluginInstance p(h, GetParam(), o);
        p.SetControl("format", 1.0f);
        p.Activate();
        const int channels = static_cast<int>(p.AudioInputCount());
        const Channels tone = Tone(channels, 9600);
        Channels out = Feed(p, tone, 64, [&](std::uint64_t b) { p.SetControl("record", b == 0 ? 1.0f : 0.0f); });
        Press(p, "stop");
        EXPECT_FALSE(WaitForTake(p).empty());
        // Play the take over a constant input until it has ended.
        p.SetControl("play", 1.0f);
        const Channels constant(channels, std::vector<float>(64, 0.25f));
        std::vector<float> played;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kWatchdogSeconds));
        while (played.size() < 9600 && std::chrono::steady_clock::now() < deadline)
        {
            const Channels o2 = Feed(p, constant, 64);
            p.SetControl("play", 0.0f);
            // From the block the take starts in (its second frame is the first
            // that is not 0): how long the cue takes is the background thread's business.
            if (!played.empty() || o2[0][1] == tone[0][1])
                played.insert(played.end(), o2[0].begin(), o2[0].end());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        out[0].insert(out[0].end(), played.begin(), played.begin() + std::min<std::size_t>(played.size(), 9600));
        return out[0];
    };
    const std::vector<float> outOfPlace = run(false);
    const std::vector<float> inPlace = run(true);
    ASSERT_EQ(outOfPlace.size(), 19200u);
    EXPECT_EQ(inPlace, outOfPlace);
}

// Recording, stopping, playing and stopping under the real-time check: only
// the engine rings' locks and wake-ups, within their bounds. Blocks are paced
// near real time so that the engine's pool, which the background thread
// keeps filled, is never empty.
TEST_P(RecordChecks, RecordingAndPlayingPassTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(
        [&](const host::InstanceOptions& o, host::Host& h, std::size_t* n) {
            const auto start = std::filesystem::file_time_type::clock::now();
            PluginInstance p(h, GetParam(), o);
            p.Activate();
            const int channels = static_cast<int>(p.AudioInputCount());
            Channels out = Feed(p, Tone(channels, 24000), 256, [&](std::uint64_t b) {
                p.SetControl("record", b == 0 ? 1.0f : 0.0f);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
            Press(p, "stop");
            WaitForTake(p);
            Press(p, "play");
            RunUntil(p, [&] { return p.Control("time") > 0.3f; });
            p.SetControl("stop", 1.0f);
            p.SetControl("play", 1.0f);
            RunUntil(p, [&] { return p.Control("play_lamp") == 1.0f; });
            if (n)
                *n = p.Notifications().size();
            p.Deactivate();
            RemoveTakesSince(start);
            return out[0];
        },
        {}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, RecordChecks, ::testing::Values(kMono.uri, kPlugin.uri),
                         [](const auto& info) { return std::string(info.index == 0 ? "Mono" : "Stereo"); });

}  // namespace
}  // namespace vorn::test::recorder
