// The file player in the test host: its Turtle, a test WAV played sample for
// sample, seeking, the input's level and pan, and the checks every plug-in
// passes (host modes, both builds, the real-time check while a file plays).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/recording/player/tests/PlayerTestSupport.h"

namespace vorn::test::player {
namespace {

using host::PatchValue;
using host::PluginInstance;
using player_ports::kPlugin;

// Where the tone file starts in an output that was silent before: its first
// left sample is 0, its second is not.
std::size_t ToneStart(const Stereo& out)
{
    const auto first = std::find_if(out.left.begin(), out.left.end(), [](float s) { return s != 0.0f; });
    return first == out.left.begin() || first == out.left.end() ? 0 : first - out.left.begin() - 1;
}

class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        MainHost().Log().Clear();
    }
    TempDir dir_;
};

TEST_F(PlayerTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

// A 3 s 48 kHz WAV: cued paused with its length on the duration port, then
// played sample for sample, and paused back at the start when it ends.
TEST_F(PlayerTest, PlaysTheTestFileSampleExactAndPausesAtTheStartWhenItEnds)
{
    const host::AudioData file = ToneFile(3.0);
    const std::string path = Write(dir_.File("tone.wav"), file);
    PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(path));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
    ASSERT_TRUE(RunUntil(p, [&] { return p.Control("duration") == 3.0f; }));

    Stereo out;
    Press(p, "play", &out);
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Playing, &out));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused, &out));
    const std::size_t start = ToneStart(out);
    ASSERT_GE(out.left.size(), start + file.Frames());
    float worst = 0;
    for (std::size_t i = 0; i < file.Frames(); ++i)
        worst = std::max({worst, std::fabs(out.left[start + i] - file.channels[0][i]),
                          std::fabs(out.right[start + i] - file.channels[1][i])});
    EXPECT_EQ(worst, 0.0f);
    for (std::size_t i = start + file.Frames(); i < out.left.size(); ++i)
        ASSERT_EQ(out.left[i], 0.0f) << "frame " << i << " after the end";
    ASSERT_TRUE(RunUntil(p, [&] { return p.Control("position") == 0.0f; }));
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
}

// The position file's samples name their own frame, so the output shows
// where playback is.
std::int64_t FrameOf(float sample)
{
    return static_cast<std::int64_t>(std::ldexp(sample, 24));
}

TEST_F(PlayerTest, SeekWhilePlayingContinuesPlayingFromTheFrameOfThatSecond)
{
    const std::string path = Write(dir_.File("position.wav"), PositionFile(15.0));
    PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(path));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
    Press(p, "play");
    RunUntil(p, [&] { return p.Control("position") > 0.5f; });

    p.PatchSet(uris::kPlayerSeek, PatchValue::Float(12.5f));
    Stereo out;
    ASSERT_TRUE(RunUntil(
        p, [&] { return !out.left.empty() && FrameOf(out.left.back()) > 600000; }, &out));
    EXPECT_TRUE(RunUntilState(p, ProcessorState::Playing));
    const auto first = std::find_if(out.left.begin(), out.left.end(), [](float s) { return FrameOf(s) >= 600000; });
    ASSERT_NE(first, out.left.end());
    EXPECT_EQ(FrameOf(*first), 600000);
    for (auto it = first + 1; it != out.left.end(); ++it)
        ASSERT_EQ(FrameOf(*it), FrameOf(*(it - 1)) + 1) << "a gap after the seek";
}

TEST_F(PlayerTest, SeekWhilePausedStaysPausedAtThatFrame)
{
    const std::string path = Write(dir_.File("position.wav"), PositionFile(4.0));
    PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(path));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
    p.PatchSet(uris::kPlayerSeek, PatchValue::Float(2.5f));
    Stereo out;
    ASSERT_TRUE(RunUntil(
        p, [&] { return StateOf(p) == ProcessorState::Paused && out.left.size() > 48000; }, &out));
    EXPECT_EQ(p.Control("position"), 2.5f);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float s) { return s == 0.0f; }));
    Press(p, "play", &out);
    ASSERT_TRUE(RunUntil(
        p, [&] { return out.left.back() != 0.0f; }, &out));
    const auto first = std::find_if(out.left.begin(), out.left.end(), [](float s) { return s != 0.0f; });
    EXPECT_EQ(FrameOf(*first), 120000);
}

// Runs `frames` frames of a constant input in blocks of 64 and returns the outputs.
Stereo Constant(PluginInstance& p, float value, std::size_t frames)
{
    Stereo out;
    for (std::size_t done = 0; done < frames; done += 64)
    {
        std::fill_n(p.AudioIn(0), 64, value);
        std::fill_n(p.AudioIn(1), 64, value);
        p.Run(64);
        out.left.insert(out.left.end(), p.AudioOut(0), p.AudioOut(0) + 64);
        out.right.insert(out.right.end(), p.AudioOut(1), p.AudioOut(1) + 64);
    }
    return out;
}

TEST_F(PlayerTest, InputPanFullyLeftFadesTheRightInputLinearlyOver7200Frames)
{
    PluginInstance p(MainHost(), kPlugin.uri);
    p.SetControl("input_level", -6.0f);
    p.Activate();
    Constant(p, 1.0f, 64);
    const float g = std::exp(-6.0f * 0.115129255f);
    p.SetControl("input_pan", -1.0f);
    const Stereo out = Constant(p, 1.0f, 7296);
    for (std::size_t i = 0; i < out.left.size(); ++i)
        ASSERT_NEAR(out.left[i], g, 1e-6f) << i;
    // The first frame already carries one step; frame 7199 is the target.
    for (std::size_t i : {0u, 1799u, 3599u, 5399u})
        EXPECT_NEAR(out.right[i], g * (1.0f - static_cast<float>(i + 1) / 7200.0f), 1e-4f) << i;
    EXPECT_EQ(out.right[7199], 0.0f);
    EXPECT_EQ(out.right.back(), 0.0f);
}

TEST_F(PlayerTest, FileVolumeAtMinus40DbStillPlaysTheFile40DbDown)
{
    const host::AudioData file = ToneFile(1.0);
    const std::string path = Write(dir_.File("tone.wav"), file);
    PluginInstance p(MainHost(), kPlugin.uri);
    p.SetControl("volume", -40.0f);
    p.Activate();
    p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(path));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused));
    Stereo out;
    Press(p, "play", &out);
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Playing, &out));
    ASSERT_TRUE(RunUntilState(p, ProcessorState::Paused, &out));
    const std::size_t start = ToneStart(out);
    const float g = std::exp(-40.0f * 0.115129255f);
    for (std::size_t i = 0; i < file.Frames(); i += 97)
        ASSERT_NEAR(out.left[start + i], g * file.channels[0][i], 1e-7f) << i;
}

// The script the kit's checks replay: the input through moving level and pan
// controls, and a file cued (paused, so the output is the input's alone and
// the same in every run).
std::vector<float> Scripted(const host::InstanceOptions& o, host::Host& h, std::size_t* notifications,
                            const std::string& file)
{
    PluginInstance p(h, kPlugin.uri, o);
    const std::vector<float> out = Process(p, Noise(48000, 0.3f), 100, [&](std::uint64_t b) {
        p.SetControl("input_level", -20.0f + 0.1f * static_cast<float>(b % 300));
        p.SetControl("input_pan", b % 200 < 100 ? 0.5f : -0.25f);
        p.SetControl("volume", static_cast<float>(b % 7));
        if (b == 3)
            p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(file));
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(PlayerTest, HostModesGiveTheSameOutput)
{
    const std::string file = Write(dir_.File("tone.wav"), ToneFile(1.0));
    ExpectHostModesGiveTheSameOutput(
        [&](const host::InstanceOptions& o, host::Host& h, std::size_t* n) { return Scripted(o, h, n, file); }, {});
}

TEST_F(PlayerTest, BothBuildsGiveTheSameOutput)
{
    const std::string file = Write(dir_.File("tone.wav"), ToneFile(1.0));
    ExpectBothBuildsGiveTheSameOutput(
        [&](const host::InstanceOptions& o, host::Host& h, std::size_t* n) { return Scripted(o, h, n, file); }, {});
}

// A file played, looped, sought, stopped and played again under the
// real-time check: only the engine rings' locks and wake-ups, within their bounds.
TEST_F(PlayerTest, PlayingPassesTheRealTimeCheck)
{
    const std::string file = Write(dir_.File("tone.wav"), ToneFile(3.0));
    ExpectRunPassesTheRealTimeCheck(
        [&](const host::InstanceOptions& o, host::Host& h, std::size_t* n) {
            PluginInstance p(h, kPlugin.uri, o);
            p.Activate();
            p.PatchSet(uris::kPlayerAudioFile, PatchValue::Path(file));
            RunUntilState(p, ProcessorState::Paused);
            Stereo out;
            Press(p, "play", &out);
            RunUntil(
                p, [&] { return p.Control("position") > 1.0f; }, &out);
            p.PatchSet(uris::kPlayerSeek, PatchValue::Float(0.5f));
            RunUntil(
                p, [&] { return p.Control("position") > 0.8f; }, &out);
            p.PatchSet(uris::kPlayerLoop,
                       PatchValue::String(R"({"loopParameters":{"loopEnable":true,"loopStart":0.25,"loopEnd":0.75}})"));
            RunUntilState(p, ProcessorState::Paused, &out);
            Press(p, "play", &out);
            RunUntil(
                p, [&] { return out.left.size() > 96000; }, &out);
            p.SetControl("stop", 1.0f);
            p.SetControl("play", 1.0f);
            RunUntil(
                p, [&] { return out.left.size() > 120000; }, &out);
            if (n)
                *n = p.Notifications().size();
            return out.left;
        },
        {}, kPlugin.uri);
}

}  // namespace
}  // namespace vorn::test::player
