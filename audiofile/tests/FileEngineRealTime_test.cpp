// The audio thread's calls under the real-time check: steady playback (plain
// stream, looped stream, memory loop) and recording allocate nothing, lock
// nothing and block on nothing, at blocks of 64 to 16,384 frames at 48 kHz:
// the packet rings are lock-free.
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
// Runs `blocks` blocks of `frames` frames, each inside its own check scope,
// paced as a real-time host is: before a block (outside the scope) the
// background thread has answered everything asked, and `ready` holds.
template <typename Ready, typename Block>
void CheckBlocks(Lv2AudioFileProcessor& engine, int blocks, Ready ready, Block block)
{
    for (int i = 0; i < blocks; ++i)
    {
        test::WaitUntilBackgroundIdle(engine);
        test::PumpUntil(engine, ready);
        rt::Scope scope;
        block();
        const rt::Report report = scope.Close();
        EXPECT_TRUE(rt::Passes(report, {})) << "block " << i << ": " << report.Text();
    }
}

struct PlayCase
{
    const char* name;
    std::string loopJson;
    int loopType;
};

class FileEngineRealTime : public testing::TestWithParam<std::tuple<PlayCase, std::size_t>>
{};

TEST_P(FileEngineRealTime, SteadyPlaybackTakesNoLock)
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
    CheckBlocks(engine, blocks, ready, [&] {
        engine.HandleMessages();
        engine.Play(left.data(), right.data(), frames);
    });
    EXPECT_EQ(engine.GetState(), ProcessorState::Playing);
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
        testing::Values(std::size_t{64}, std::size_t{4096}, std::size_t{16384})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
    });

TEST(FileEngineRealTimeRecording, SteadyRecordingTakesNoLock)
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
            CheckBlocks(engine, blocks, ready, [&] {
                engine.HandleMessages();
                if (channels == 2)
                    engine.Record(input.data(), input.data(), 1.0f, frames);
                else
                    engine.Record(input.data(), 1.0f, frames);
            });
            EXPECT_EQ(engine.PoolAllocatedCount(), allocatedBefore);
            engine.StopRecording();
            engine.Deactivate();
            std::filesystem::remove(path);
        }
    }
}

}  // namespace
}  // namespace vorn
