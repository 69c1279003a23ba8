// Playback through the whole engine (both threads), streaming test data in
// place of a decoder (the engine's test twin): the stream arrives exactly,
// every loop type plays what the loop's definition says, frame for frame,
// over several rounds, and the gains do what their dB and pan say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/tests/FileEngineTestSupport.h"
#include "testsupport/Signals.h"

namespace vorn {
namespace {

using test::PlayFrames;
using test::PumpUntilState;
using test::RecordingHost;

constexpr double kRate = 8000;  // small buffers (800 frames) and a 200-frame crossfade

// Bundles a host and an engine that already has its stream and is active, so a test only has to
// cue. Tests that need a cue before Activate, or another rate, build their engine by hand.
struct Engine
{
    Engine(int channels, std::vector<float> left, std::vector<float> right = {}) : engine(&host, kRate, channels)
    {
        engine.Test_SetFileData(std::move(left), std::move(right));
        engine.Activate();
    }
    // Deactivates while both members still exist; a test that leaves early through a failed ASSERT
    // also gets here.
    ~Engine() { engine.Deactivate(); }

    // Must stay above the engine: members are built in this order and destroyed in reverse, so the
    // host outlives the engine that points to it.
    RecordingHost host;
    Lv2AudioFileProcessor engine;
};

// Times are in seconds. std::to_string writes six decimals, so 1.05 becomes 1.050000; tests
// compare the stored text with this exact string, so both sides must come from the same call.
std::string LoopJson(double start, double loopStart, double loopEnd)
{
    return "{\"loopParameters\": {\"start\": " + std::to_string(start) +
           ", \"loopEnable\": true, \"loopStart\": " + std::to_string(loopStart) +
           ", \"loopEnd\": " + std::to_string(loopEnd) + "}}";
}

TEST(FileEnginePlayback, StereoStreamArrivesExactlyAndEndsRewoundAndPaused)
{
    const std::size_t frames = 25000;  // 31.25 buffers: a short last one
    const std::vector<float> left = test::Noise(frames, 0.9f, 1), right = test::Noise(frames, 0.9f, 2);
    Engine e(2, left, right);
    e.engine.CuePlayback("stream", 0, false);
    ASSERT_TRUE(PumpUntilState(e.engine, ProcessorState::Playing));
    EXPECT_DOUBLE_EQ(e.engine.GetDuration(), frames / kRate);

    // The 256 extra frames run past the end of the stream and must come out as silence, not as a
    // repeat of the short last buffer, which holds 25000 - 31 * 800 = 200 frames.
    const auto out = PlayFrames(e.engine, frames + 256, 256);
    EXPECT_EQ(std::vector<float>(out[0].begin(), out[0].begin() + frames), left);
    EXPECT_EQ(std::vector<float>(out[1].begin(), out[1].begin() + frames), right);
    for (std::size_t i = frames; i < out[0].size(); ++i)
        ASSERT_EQ(out[0][i], 0.0f) << i;

    // Playing, then Idle, CuePausing, and Paused at frame 0 once the new cue is in.
    ASSERT_TRUE(PumpUntilState(e.engine, ProcessorState::Paused));
    EXPECT_EQ(e.engine.GetPosition(), 0u);
    // Only the last four states are compared, so the steps that lead to the first Playing are not
    // fixed here.
    const std::vector<ProcessorState> tail(e.host.states.end() - 4, e.host.states.end());
    EXPECT_EQ(tail, (std::vector<ProcessorState>{ProcessorState::Playing, ProcessorState::Idle,
                                                 ProcessorState::CuePausing, ProcessorState::Paused}));
}

TEST(FileEnginePlayback, MonoStreamFromAStartFrameAdvancesThePositionFrameByFrame)
{
    const std::size_t frames = 12000;
    const std::vector<float> data = test::Noise(frames, 0.5f, 3);
    Engine e(1, data);
    e.engine.CuePlayback("mono", 1000, false);
    ASSERT_TRUE(PumpUntilState(e.engine, ProcessorState::Playing));
    // The position counts from the start of the file, not from the cue: it is 1000 before a frame
    // is played and 1000 + 5000 = 6000 after the blocks below.
    EXPECT_EQ(e.engine.GetPosition(), 1000u);
    const auto out = PlayFrames(e.engine, 5000, 100);
    EXPECT_EQ(out[0], std::vector<float>(data.begin() + 1000, data.begin() + 6000));
    EXPECT_EQ(e.engine.GetPosition(), 6000u);
}

struct LoopCase
{
    const char* name;
    // Seconds, as they go into the JSON, while cueFrame is in frames at 8 kHz.
    double start, loopStart, loopEnd;
    // In the rows below, 1 is a loop of up to 2 s near the start, 2 a 12 s loop, and 3 a 3 s loop
    // that begins 20 s into the file.
    int expectedType;
    std::size_t cueFrame;
    // The cue carries the settings (a restored player) instead of asking
    // the host for them; they are stored through the host then.
    bool carried = false;
    double expectedStartSeconds = -1;  // checked when not negative
};

class FileEngineLoops : public testing::TestWithParam<LoopCase>
{};

// Cues noise with the row's loop, takes the engine's own loop frames from GetLoopInfo and compares
// the output with a reference computed from them. The row's type and expected start guard against
// loop info that is wrong but consistent with itself.
TEST_P(FileEngineLoops, PlayWhatTheLoopDefinesOverThreeRounds)
{
    const LoopCase& c = GetParam();
    const std::size_t fileFrames = static_cast<std::size_t>(40 * kRate);
    const std::vector<float> left = test::Noise(fileFrames, 0.8f, 7), right = test::Noise(fileFrames, 0.8f, 8);
    Engine e(2, left, right);
    const std::string json = LoopJson(c.start, c.loopStart, c.loopEnd);
    if (c.carried)
    {
        ASSERT_TRUE(e.engine.CuePlaybackWithLoop("loop", json.c_str(), c.cueFrame, false));
    }
    else
    {
        e.host.Store("loop", json);
        e.engine.CuePlayback("loop", c.cueFrame, false);
    }
    ASSERT_TRUE(PumpUntilState(e.engine, ProcessorState::Playing));
    const LoopControlInfo info = e.engine.GetLoopInfo();
    ASSERT_EQ(info.loopType, c.expectedType);
    // Guards the back() on the next line, which needs at least one element.
    ASSERT_FALSE(e.host.loopJsons.empty());
    EXPECT_EQ(e.host.loopJsons.back(), json);
    EXPECT_EQ(e.engine.GetPosition(), info.startFrame);
    if (c.expectedStartSeconds >= 0)
    {
        EXPECT_EQ(info.startFrame, static_cast<std::uint64_t>(c.expectedStartSeconds * kRate));
    }
    if (c.carried)
    {
        // The host was given nothing beforehand in this branch, so the text can only have come
        // from the engine, and exactly one save shows it was not stored twice.
        EXPECT_EQ(e.host.Stored("loop"), json);
        EXPECT_EQ(e.host.Saves(), 1);
    }

    // Three rounds after the first pass through the loop's end.
    const std::size_t frames = static_cast<std::size_t>(info.blendEnd - info.startFrame + 3 * info.loopLength + 500);
    const auto out = PlayFrames(e.engine, frames, 256);
    ASSERT_EQ(e.engine.GetState(), ProcessorState::Playing);
    const std::vector<float> expectedLeft = test::LoopReference(left, info, frames);
    const std::vector<float> expectedRight = test::LoopReference(right, info, frames);
    // Compared frame by frame so that a failure names the first wrong frame, which shows whether
    // the lead-in, the fade or the wrap is off.
    for (std::size_t i = 0; i < frames; ++i)
    {
        ASSERT_EQ(out[0][i], expectedLeft[i]) << "frame " << i;
        ASSERT_EQ(out[1][i], expectedRight[i]) << "frame " << i;
    }
}

// Carried starts are frames at 8 kHz: 12000 is 1.5 s and stays inside the loop from 1 to 3 s,
// while 28000 is 3.5 s, past its end, and so starts at 1 s. Likewise 160000 is 20 s, past 17 s,
// and starts at 5 s. The 1 to 1.05 s loop is only 400 frames long, twice the 200-frame crossfade.
INSTANTIATE_TEST_SUITE_P(
    Types, FileEngineLoops,
    testing::Values(LoopCase{"MemoryFadeBeforeLoopEnd", 0, 1, 3, 1, 0},
                    LoopCase{"MemoryFromFrameZeroFadesPastLoopEnd", 0, 0, 2, 1, 0},
                    LoopCase{"MemoryStartInsideLoop", 2.5, 1, 3, 1, 0}, LoopCase{"StreamedLongLoop", 0, 5, 17, 2, 0},
                    LoopCase{"StreamedLongLoopFromFrameZero", 0, 0, 12, 2, 0},
                    LoopCase{"StreamedLoopCuedNearItsEnd", 0, 5, 17, 2, static_cast<std::size_t>(16 * kRate)},
                    LoopCase{"LeadInThenMemoryLoop", 0, 20, 23, 3, 0},
                    LoopCase{"ShortLoopNoCrossfade", 0, 1, 1.05, 1, 0},
                    // A start frame with the settings: there, or at the loop's start when past its end.
                    LoopCase{"CarriedStartInsideAMemoryLoop", 0, 1, 3, 1, 12000, true, 1.5},
                    LoopCase{"CarriedStartBeforeAMemoryLoop", 0, 1, 3, 1, 4000, true, 0.5},
                    LoopCase{"CarriedStartPastAMemoryLoopsEnd", 0, 1, 3, 1, 28000, true, 1},
                    LoopCase{"CarriedStartInsideAStreamedLoop", 0, 5, 17, 2, 80000, true, 10},
                    LoopCase{"CarriedStartPastAStreamedLoopsEnd", 0, 5, 17, 2, 160000, true, 5}),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// The same false as last argument leads to Playing when the engine is active. Given before
// Activate, the cue is kept and ends in Paused, so Play() has to start it.
TEST(FileEnginePlayback, CueWithLoopWhileInactiveIsCarriedOutPausedAfterActivate)
{
    const std::vector<float> data = test::Noise(static_cast<std::size_t>(10 * kRate), 0.5f, 19);
    RecordingHost host;
    Lv2AudioFileProcessor engine(&host, kRate, 2);
    engine.Test_SetFileData(data, data);
    const std::string json = LoopJson(0, 1, 3);
    ASSERT_TRUE(engine.CuePlaybackWithLoop("file", json.c_str(), 12000, false));
    EXPECT_EQ(engine.GetState(), ProcessorState::Idle);
    engine.Activate();
    ASSERT_TRUE(PumpUntilState(engine, ProcessorState::Paused));
    EXPECT_EQ(engine.GetPosition(), 12000u);
    EXPECT_EQ(engine.GetLoopInfo().loopType, 1);
    EXPECT_EQ(host.Stored("file"), json);
    engine.Play();
    // Frame 12000 is 1.5 s, well inside the loop from 1 to 3 s, so these 100 frames are the plain
    // data with no fade in them.
    const auto out = PlayFrames(engine, 100, 100);
    EXPECT_EQ(out[0], std::vector<float>(data.begin() + 12000, data.begin() + 12100));
    engine.Deactivate();
}

TEST(FileEnginePlayback, VolumeAndPanSetTheGains)
{
    const std::size_t frames = 16000;
    Engine e(2, std::vector<float>(frames, 1.0f));
    // Set as immediate before the cue, so the first frame already has the final gains: pan -0.5
    // leaves the left at 1 and halves the right.
    e.engine.SetDbVolume(0, -0.5f, true);
    e.engine.CuePlayback("ones", 0, false);
    ASSERT_TRUE(PumpUntilState(e.engine, ProcessorState::Playing));
    auto out = PlayFrames(e.engine, 100, 100);
    EXPECT_EQ(out[0][0], 1.0f);
    EXPECT_EQ(out[1][0], 0.5f);

    // -6.0206 dB, not immediate: both glide linearly to 0.5 over 0.1 s (800 frames).
    e.engine.SetDbVolume(-6.0206f, 0, false);
    out = PlayFrames(e.engine, 1000, 100);
    // Index 399 is the 400th frame, halfway through the glide: 1 - 0.5 * 400 / 800 = 0.75. One
    // frame's step is 0.5 / 800 = 0.000625, so the tolerance allows the glide to be one frame off.
    EXPECT_NEAR(out[0][399], 1.0f - 0.5f * 400.0f / 800.0f, 1e-3);
    EXPECT_NEAR(out[0][799], 0.5f, 1e-4);
    EXPECT_NEAR(out[1][799], 0.5f, 1e-4);
    EXPECT_NEAR(out[0][999], 0.5f, 1e-4);
}

TEST(FileEnginePlayback, RefusedLoopSettingsPlayWithoutTheLoopWithOneWarning)
{
    const std::size_t fileFrames = static_cast<std::size_t>(5 * kRate);
    const std::vector<float> data = test::Noise(fileFrames, 0.5f, 9);
    // The file is 5 s long. The rows are a loop that ends past it, one with a negative start, one
    // wholly behind the file's end, and NaN, which is not a JSON number.
    for (const std::string& json :
         {LoopJson(0, 4, 9), LoopJson(0, -1, 2), LoopJson(0, 7, 8),
          std::string("{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": NaN, \"loopEnd\": 2}}")})
    {
        SCOPED_TRACE(json);
        // A new engine and host for each text, so the error count below starts at zero.
        Engine e(2, data, data);
        e.host.Store("file", json);
        e.engine.CuePlayback("file", 0, false);
        ASSERT_TRUE(PumpUntilState(e.engine, ProcessorState::Playing));
        const bool cut = json == LoopJson(0, 4, 9);  // a loop end past the file is cut, not refused
        EXPECT_EQ(e.engine.GetLoopInfo().loopType, cut ? 1 : 0);
        EXPECT_EQ(e.host.errors.size(), cut ? 0u : 1u);
        EXPECT_EQ(e.host.Stored("file"), json);  // the stored text stays
        const auto out = PlayFrames(e.engine, 1000, 250);
        // 1000 frames are 0.125 s, long before the cut loop's start at 4 s, so the accepted and
        // the refused settings must give the same output here.
        EXPECT_EQ(out[0], std::vector<float>(data.begin(), data.begin() + 1000));
    }
}

// Hosts give long blocks (offline hosts 8192 or 16384 frames): a block then
// crosses several 0.1 s buffers, and all of their replies must be handled in
// it. Driven once per block as a host does, at 48 kHz, the whole file plays
// exactly, mono and stereo, and ends rewound and paused.
class FileEngineBlockLengths : public testing::TestWithParam<std::tuple<std::size_t, int>>
{};

TEST_P(FileEngineBlockLengths, WholeFilePlaysExactly)
{
    const auto [block, channels] = GetParam();
    constexpr double kHostRate = 48000;
    const std::size_t frames = static_cast<std::size_t>(10 * kHostRate);
    const std::vector<float> left = test::Noise(frames, 0.9f, 3), right = test::Noise(frames, 0.9f, 4);
    RecordingHost host;
    Lv2AudioFileProcessor engine(&host, kHostRate, channels);
    // A mono engine gets an empty right channel; the right signal is then not compared either.
    engine.Test_SetFileData(left, channels == 2 ? right : std::vector<float>{});
    engine.Activate();
    engine.CuePlayback("stream", 0, false);
    ASSERT_TRUE(PumpUntilState(engine, ProcessorState::Playing));

    // One block more than the file, so the end is crossed at every block length. At 48 kHz a 0.1 s
    // buffer is 4800 frames, so a block of 16384 spans more than three of them.
    const auto out = PlayFrames(engine, frames + block, block);
    // Compares only as many frames as the file has; the extra block behind them is not looked at.
    EXPECT_TRUE(std::equal(left.begin(), left.end(), out[0].begin())) << "left differs";
    if (channels == 2)
    {
        EXPECT_TRUE(std::equal(right.begin(), right.end(), out[1].begin())) << "right differs";
    }
    EXPECT_NE(engine.GetState(), ProcessorState::Error);
    ASSERT_TRUE(PumpUntilState(engine, ProcessorState::Paused));
    EXPECT_EQ(engine.GetPosition(), 0u);
    engine.Deactivate();
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, FileEngineBlockLengths,
                         testing::Combine(testing::Values(std::size_t{64}, std::size_t{4096}, std::size_t{8192},
                                                          std::size_t{16384}),
                                          testing::Values(1, 2)),
                         [](const auto& info) {
                             // Gives names such as 64_1ch; GoogleTest needs them unique and made
                             // of letters, digits and underscores.
                             return std::to_string(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "ch";
                         });

}  // namespace
}  // namespace vorn
