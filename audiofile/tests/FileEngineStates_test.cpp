// The transport's state machine, one row per transition, through the whole
// engine (test data instead of a decoder): each row brings the engine into a
// state, acts, and checks the state reached and that the host heard of each
// change exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/tests/FileEngineTestSupport.h"
#include "framework/util/tests/ScratchFolder.h"
#include "testsupport/Signals.h"

namespace vorn {
namespace {

using S = ProcessorState;
using test::PumpUntilState;

constexpr double kRate = 8000;

struct Row
{
    const char* name;
    S from;
    std::function<void(Lv2AudioFileProcessor&)> act;
    std::vector<S> heard;  // the changes the host hears after the action, in order
};

// Brings a fresh engine with the file "file" set into `state`.
void Reach(Lv2AudioFileProcessor& e, S state)
{
    switch (state)
    {
    case S::Idle: return;
    case S::Paused:
        e.CuePlayback("file", 0, true);
        ASSERT_TRUE(PumpUntilState(e, S::Paused));
        return;
    case S::Playing:
        e.CuePlayback("file", 0, false);
        ASSERT_TRUE(PumpUntilState(e, S::Playing));
        return;
    case S::CuePausing:
        e.CuePlayback("file", 0, true);  // answered at the next HandleMessages
        return;
    case S::Error:
        e.SetLoopParameters("file", "{\"loopParameters\": {\"loopEnable\": 1}}");  // not JSON the reader takes
        ASSERT_TRUE(PumpUntilState(e, S::Error));
        return;
    default: FAIL() << "no set-up for this state";
    }
}

class FileEngineStates : public testing::TestWithParam<Row>
{};

TEST_P(FileEngineStates, ActionReachesItsStateAndEachChangeIsHeardOnce)
{
    const Row& row = GetParam();
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 2);
    e.Test_SetFileData(test::Noise(20000, 0.5f, 1), {});
    e.Activate();
    e.SetPath("file");
    Reach(e, row.from);
    ASSERT_EQ(e.GetState(), row.from);
    host.states.clear();
    row.act(e);
    for (std::size_t i = 0; i < row.heard.size(); ++i)
    {
        test::PumpUntil(e, [&] { return host.states.size() > i; });
    }
    EXPECT_EQ(host.states, row.heard);
    // Nothing more arrives later.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (int i = 0; i < 10; ++i)
        e.HandleMessages();
    EXPECT_EQ(host.states, row.heard);
    e.Deactivate();
}

const Row kRows[] = {
    {"PlayInIdleCuesPaused", S::Idle, [](auto& e) { e.Play(); }, {S::CuePausing, S::Paused}},
    {"PlayInPausedPlays", S::Paused, [](auto& e) { e.Play(); }, {S::Playing}},
    {"PlayInPlayingPauses", S::Playing, [](auto& e) { e.Play(); }, {S::Paused}},
    {"PlayWhileCueingTurnsThePausingCueIntoAPlayingOne",
     S::CuePausing,
     [](auto& e) { e.Play(); },
     {S::CuePlaying, S::Playing}},
    {"PauseInPlaying", S::Playing, [](auto& e) { e.Pause(); }, {S::Paused}},
    {"PauseInPausedDoesNothing", S::Paused, [](auto& e) { e.Pause(); }, {}},
    {"StopInPlaying", S::Playing, [](auto& e) { e.Stop(); }, {S::Idle}},
    {"StopInPaused", S::Paused, [](auto& e) { e.Stop(); }, {S::Idle}},
    {"StopInError", S::Error, [](auto& e) { e.Stop(); }, {S::Idle}},
    {"PlayInErrorCuesTheFileAgain", S::Error, [](auto& e) { e.Play(); }, {S::CuePausing, S::Paused}},
    {"EmptyCueInPausedStopsWithoutACue", S::Paused, [](auto& e) { e.CuePlayback("", 0, true); }, {S::Idle}},
    {"CueInPlayingStopsAndCuesAgain",
     S::Playing,
     [](auto& e) { e.CuePlayback("file", 100, false); },
     {S::Idle, S::CuePlaying, S::Playing}},
    {"LoopChangeInPlayingCuesPaused",
     S::Playing,
     [](auto& e) { e.SetLoopParameters("file", "{\"loopParameters\": {\"start\": 0.5}}"); },
     {S::CuePausing, S::Paused}},
    {"SetStateLeavesError", S::Error, [](auto& e) { e.SetState(S::Idle); }, {S::Idle}},
    {"SetStateToTheSameValueIsNotHeard", S::Paused, [](auto& e) { e.SetState(S::Paused); }, {}},
};

INSTANTIATE_TEST_SUITE_P(Transport, FileEngineStates, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(FileEngineStates, CueInPlayingDiscardsTheOldCuesRepliesAndTheirBuffersComeHome)
{
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 2);
    e.Test_SetFileData(test::Noise(80000, 0.5f, 2), {});
    e.Activate();
    for (int i = 0; i < 50; ++i)
        e.CuePlayback("file", static_cast<std::size_t>(i) * 100, false);  // each one makes the one before stale
    ASSERT_TRUE(PumpUntilState(e, S::Playing));
    EXPECT_EQ(e.GetPosition(), 4900u);
    const auto out = test::PlayFrames(e, 2000, 200);
    EXPECT_EQ(e.GetState(), S::Playing);
    e.Deactivate();
    // Every buffer the pool made is back in it.
    EXPECT_EQ(e.PoolFreeCount(), e.PoolAllocatedCount());
}

TEST(FileEngineStates, InactiveEngineKeepsThePathAndCuesItAfterActivate)
{
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 1);
    e.Test_SetFileData(test::Noise(8000, 0.5f, 3), {});
    EXPECT_TRUE(e.CuePlayback("file", 0, false));
    EXPECT_EQ(e.GetState(), S::Idle);
    e.Activate();
    ASSERT_TRUE(PumpUntilState(e, S::Paused));
    e.Deactivate();
    EXPECT_EQ(e.GetState(), S::Idle);
    e.Activate();
    ASSERT_TRUE(PumpUntilState(e, S::Paused));
    e.Deactivate();
}

}  // namespace
}  // namespace vorn
