// The audio thread's calls under the real-time check: steady playback (plain
// stream, looped stream, memory loop) and recording allocate nothing and
// block on nothing; the only calls permitted are the packet rings' mutex and
// the command ring's notification, at most 4 lock operations and 2
// notifications per block of up to 4096 frames at 48 kHz.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/tests/FileEngineTestSupport.h"
#include "testhost/RtCheckExpect.h"
#include "testsupport/Signals.h"

namespace vorn {
namespace {

namespace rt = host::rt;

constexpr double kRate = 48000;
constexpr std::uint64_t kCallsPerLock = 2;  // lock and unlock
constexpr std::uint64_t kMaxLocksPerBlock = 4;
constexpr std::uint64_t kMaxNotificationsPerBlock = 2;

struct Worst
{
    std::uint64_t locks = 0;
    std::uint64_t notifications = 0;
};

// Runs `blocks` blocks of `frames` frames, each inside its own check scope
// (the pacing wait for the stream is outside it), and keeps the worst block.
template <typename Ready, typename Block>
Worst CheckBlocks(Lv2AudioFileProcessor& engine, int blocks, Ready ready, Block block)
{
    Worst worst;
    for (int i = 0; i < blocks; ++i)
    {
        test::PumpUntil(engine, ready);
        rt::Scope scope;
        block();
        const rt::Report report = scope.Close();
        EXPECT_TRUE(rt::Passes(report, {rt::Kind::Mutex, rt::Kind::CondVar})) << "block " << i;
        worst.locks = std::max(worst.locks, report.Count(rt::Kind::Mutex) / kCallsPerLock);
        worst.notifications = std::max(worst.notifications, report.Count(rt::Kind::CondVar));
    }
    return worst;
}

struct PlayCase
{
    const char* name;
    std::string loopJson;
    int loopType;
};

class FileEngineRealTime : public testing::TestWithParam<std::tuple<PlayCase, std::size_t>>
{};

TEST_P(FileEngineRealTime, SteadyPlaybackTakesOnlyTheRingsLocks)
{
    VORN_REQUIRE_RT_CHECK();
    const auto& [c, frames] = GetParam();
    const std::size_t fileFrames = static_cast<std::size_t>(30 * kRate);
    Lv2AudioFileProcessor engine(nullptr, kRate, 2);
    engine.Test_SetFileData(test::Noise(fileFrames, 0.5f, 1), test::Noise(fileFrames, 0.5f, 2));
    engine.Activate();
    engine.CuePlaybackWithLoop("file", c.loopJson.c_str(), 0, false);
    ASSERT_TRUE(test::PumpUntilState(engine, ProcessorState::Playing));
    ASSERT_EQ(engine.GetLoopInfo().loopType, c.loopType);

    std::vector<float> left(frames), right(frames);
    const int blocks = static_cast<int>(12 * kRate / static_cast<double>(frames));  // 12 s: a loop round or more
    const auto ready = [&] { return engine.QueuedFrames() >= test::FramesNeeded(engine, frames); };
    const Worst worst = CheckBlocks(engine, blocks, ready, [&] {
        engine.HandleMessages();
        engine.Play(left.data(), right.data(), frames);
    });
    EXPECT_EQ(engine.GetState(), ProcessorState::Playing);
    EXPECT_GT(worst.locks, 0u);  // the check sees the rings' calls
    EXPECT_LE(worst.locks, kMaxLocksPerBlock);
    EXPECT_LE(worst.notifications, kMaxNotificationsPerBlock);
    engine.Deactivate();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FileEngineRealTime,
    testing::Combine(
        testing::Values(PlayCase{"PlainStream", "", 0},
                        PlayCase{"LoopedStream",
                                 "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 1, \"loopEnd\": 12}}", 2},
                        PlayCase{"MemoryLoop",
                                 "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 1, \"loopEnd\": 3}}", 1}),
        testing::Values(std::size_t{64}, std::size_t{4096})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
    });

TEST(FileEngineRealTimeRecording, SteadyRecordingTakesOnlyTheRingsLocks)
{
    VORN_REQUIRE_RT_CHECK();
    for (const int channels : {1, 2})
    {
        for (const std::size_t frames : {std::size_t{64}, std::size_t{4096}})
        {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) + " frames");
            Lv2AudioFileProcessor engine(nullptr, kRate, channels);
            engine.Activate();
            const std::string path = "/tmp/vorn-rt-take-" + std::to_string(::getpid()) + ".wav";
            ASSERT_TRUE(engine.StartRecording(path, OutputFormat::WavFloat));
            const std::vector<float> input = test::Sine(440, kRate, frames);
            // The background thread tops the pool up when the take starts;
            // blocks taken while it is still at it would make it allocate more.
            ASSERT_TRUE(test::PumpUntil(
                engine, [&] { return engine.PoolFreeCount() >= Lv2AudioFileProcessor::kRecordingReserve; }));
            const std::size_t allocatedBefore = engine.PoolAllocatedCount();
            const int blocks = static_cast<int>(5 * kRate / static_cast<double>(frames));
            // Paced like real time: the background thread hands each written buffer back.
            const auto ready = [&] { return engine.PoolFreeCount() >= 3; };
            const Worst worst = CheckBlocks(engine, blocks, ready, [&] {
                engine.HandleMessages();
                if (channels == 2)
                    engine.Record(input.data(), input.data(), 1.0f, frames);
                else
                    engine.Record(input.data(), 1.0f, frames);
            });
            EXPECT_GT(worst.notifications, 0u);  // the check sees the commands' notifications
            EXPECT_LE(worst.locks, kMaxLocksPerBlock);
            EXPECT_LE(worst.notifications, kMaxNotificationsPerBlock);
            EXPECT_EQ(engine.PoolAllocatedCount(), allocatedBefore);
            engine.StopRecording();
            engine.Deactivate();
            std::filesystem::remove(path);
        }
    }
}

}  // namespace
}  // namespace vorn
