// The four-loop looper in the test host: its ports, the button map, loop 0's
// stop, refusals, the trigger lamp, the activate/deactivate lifecycle with
// four 60 s loops, the kit's checks and bad input.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "plugins/recording/looper/VornLooperFour.ports.h"
#include "testhost/kit/Kit.h"
#include "testsupport/MemoryUse.h"

namespace vorn::looper_four::test {
namespace {

using namespace vorn::test;
using looper_four_ports::kPlugin;

class LooperFourTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(LooperFourTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

constexpr std::uint32_t kBlock = 256;

// Presses a button for a few blocks (one press however long it is held).
void Press(host::PluginInstance& p, const std::string& button, int heldBlocks = 3)
{
    p.SetControl(button, 1.0f);
    RunBlocks(p, heldBlocks, kBlock);
    p.SetControl(button, 0.0f);
    RunBlocks(p, 1, kBlock);
}

struct Lamps
{
    float record, play;
};

Lamps LampsOf(const host::PluginInstance& p, int loop)
{
    const std::string k = std::to_string(loop);
    return {p.Control("record_lamp_" + k), p.Control("play_lamp_" + k)};
}

// Each button, pressed once, from the state the rows before it left: the
// loop's record and play lamps after it (record 1 and play 1: overdubbing).
TEST_F(LooperFourTest, ButtonMap)
{
    struct Row
    {
        const char* button;
        int loop;
        Lamps expected;
        int secondsAfter;
    };
    const Row rows[] = {
        {"record_1", 1, {1, 0}, 1},  // recording
        {"record_1", 1, {1, 1}, 0},  // closed: overdubbing
        {"play_1", 1, {0, 1}, 0},    // playing
        {"play_1", 1, {0, 0}, 0},    // muted
        {"play_1", 1, {0, 1}, 0},    // playing again
        {"record_2", 2, {1, 1}, 0},  // a layer overdubs at once
        {"play_2", 2, {0, 1}, 0},   {"stop_2", 2, {0, 0}, 0},   {"record_3", 3, {1, 1}, 0}, {"play_3", 3, {0, 1}, 0},
        {"stop_3", 3, {0, 0}, 0},   {"record_4", 4, {1, 1}, 0}, {"play_4", 4, {0, 1}, 0},   {"stop_4", 4, {0, 0}, 0},
        {"record_2", 2, {1, 1}, 0}, {"stop_1", 1, {0, 0}, 0},  // loop 0's stop stops every loop
    };
    host::PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.button);
        Press(p, row.button, 10);  // held for 10 blocks: still one press
        RunBlocks(p, row.secondsAfter * 48000 / static_cast<int>(kBlock), kBlock);
        const Lamps lamps = LampsOf(p, row.loop);
        EXPECT_EQ(lamps.record, row.expected.record);
        EXPECT_EQ(lamps.play, row.expected.play);
    }
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(LampsOf(p, k).play, 0.0f) << k;
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    p.Deactivate();
}

// Four bars of 4/4 at 120 bpm after a count-in, record sync on: layers armed
// mid-loop start exactly when the master wraps (its position 0), whether
// armed with their record buttons or their footswitches.
TEST_F(LooperFourTest, SyncedLayersAfterACountInStartWhenTheMasterWraps)
{
    constexpr std::uint64_t kLoopFrames = 4 * 4 * 24000;  // 4 bars of four quarter notes of 0.5 s
    for (const bool footswitch : {false, true})
    {
        SCOPED_TRACE(footswitch ? "footswitches" : "record buttons");
        host::PluginInstance p(MainHost(), kPlugin.uri);
        p.SetControl("tempo", 120.0f);
        p.SetControl("time_signature", 2.0f);  // 4/4
        p.SetControl("record_mode", 1.0f);     // count-in
        p.SetControl("bars", 4.0f);
        p.SetControl("record_sync", 1.0f);
        p.SetControl("fixed_end", 1.0f);  // play
        p.Activate();
        std::uint64_t block = 0;
        const auto run = [&] {
            p.Run(kBlock);
            ++block;
        };
        const auto tap = [&](const std::string& control, int held) {
            p.SetControl(control, 1.0f);
            for (int b = 0; b < held; ++b)
                run();
            p.SetControl(control, 0.0f);
            run();
        };
        tap("record_1", 3);
        // The master closes after its count-in and four bars: its first wrap.
        while (LampsOf(p, 1).play != 1.0f && block < 20 * 48000 / kBlock)
            run();
        ASSERT_EQ(LampsOf(p, 1).play, 1.0f);
        const std::uint64_t wrap = block;
        std::uint64_t started[5] = {};
        for (int k = 2; k <= 4; ++k)
        {
            // Armed at 0.3, 0.45 and 0.6 of the master loop.
            while ((block - wrap) * kBlock < kLoopFrames * static_cast<std::uint64_t>(15 * k) / 100)
                run();
            const std::string n = std::to_string(k);
            if (footswitch)
                tap("footswitch_" + n, 1);
            else
                tap("record_" + n, 1);
        }
        while (block < wrap + 2 * kLoopFrames / kBlock)
        {
            run();
            for (int k = 2; k <= 4; ++k)
                if (!started[k] && LampsOf(p, k).play == 1.0f)
                    started[k] = block;
        }
        for (int k = 2; k <= 4; ++k)
        {
            SCOPED_TRACE(k);
            ASSERT_NE(started[k], 0u) << "the layer never started";
            const std::uint64_t offset = ((started[k] - wrap) * kBlock) % kLoopFrames;
            EXPECT_LE(std::min(offset, kLoopFrames - offset), 2 * kBlock)
                << "started at master position " << static_cast<double>(offset) / kLoopFrames;
        }
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        p.Deactivate();
    }
}

// Loop 0's stop in the same block as other presses: the stop acts, the
// others wait for the next block.
TEST_F(LooperFourTest, StopOfLoopZeroLeavesTheBlocksOtherPressesToTheNext)
{
    host::PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    Press(p, "record_1");
    RunBlocks(p, 100, kBlock);
    p.SetControl("stop_1", 1.0f);
    p.SetControl("record_1", 1.0f);
    RunBlocks(p, 1, kBlock);
    EXPECT_EQ(LampsOf(p, 1).record, 0.0f) << "stopped; the record press not yet handled";
    RunBlocks(p, 1, kBlock);
    EXPECT_EQ(LampsOf(p, 1).record, 1.0f) << "the record press, one block later";
    // The beat clock restarted with the new recording: first beat, first half.
    EXPECT_EQ(p.Control("beat_lamp"), 1.0f);
    EXPECT_EQ(p.Control("bar_lamp"), 1.0f);
    p.Deactivate();
}

// Loop 2's record without a master is refused: its record lamp (port 17)
// flashes four times.
TEST_F(LooperFourTest, RecordWithoutAMasterFlashesFourTimes)
{
    host::PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    p.SetControl("record_3", 1.0f);
    int flashes = 0;
    float last = 0.0f;
    for (int b = 0; b < 48000 / 64; ++b)
    {
        p.Run(64);
        const float lamp = p.Control("record_lamp_3");
        flashes += lamp == 1.0f && last == 0.0f;
        last = lamp;
    }
    EXPECT_EQ(flashes, 4);
    EXPECT_EQ(LampsOf(p, 3).play, 0.0f);
    p.Deactivate();
}

// The trigger lamp is lit while the input was over the level in the last 0.1 s.
TEST_F(LooperFourTest, TriggerLampHoldsATenthOfASecond)
{
    host::PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    std::vector<float> lamp;
    for (int b = 0; b < 200; ++b)
    {
        const float level = b < 10 ? 0.5f : 0.0f;
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            for (std::uint32_t i = 0; i < 64; ++i)
                p.AudioIn(k)[i] = level;
        p.Run(64);
        lamp.push_back(p.Control("trigger_lamp"));
    }
    // Shown about 15 times a second (every 3200 frames): lit within the
    // loud blocks' first update, dark by the first update after the hold.
    EXPECT_EQ(lamp[3200 / 64], 1.0f);
    EXPECT_EQ(lamp[(640 + 4800) / 64], 1.0f) << "still within the hold";
    EXPECT_EQ(lamp[(640 + 4800 + 3200) / 64 + 1], 0.0f);
    p.Deactivate();
}

std::size_t ThreadCount()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// 100 activate/deactivate cycles, each with four 60 s stereo loops at 48 kHz
// (30 bars of 4/4 at 120 BPM, all four recording at once): no thread is left,
// the loops' memory is reused from cycle to cycle and goes with the instance
// (the allocator's own count, in every build), resident memory stays flat
// where it follows the program (not under a sanitizer's allocator), and every
// deactivation returns (times reported).
TEST_F(LooperFourTest, LifecycleWithFourMinuteLongLoops)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int cycles = 3;
#else
    const int cycles = 100;
#endif
    // Cycle 1 fills the pool; from then on the loops take their buffers back.
    const int reference = std::min(10, cycles - 1);
    host::InstanceOptions o;
    o.worker = host::WorkerMode::None;  // no host thread of its own
    o.maxBlock = 4096;
    // A sanitizer's runtime starts a thread of its own with the program's
    // first one: have it running before the count.
    std::thread([] {}).join();
    const std::size_t threadsBefore = ThreadCount();
    const std::int64_t heapBefore = HeapBytesInUse();
    std::int64_t heapAtReference = 0, heapAtEnd = 0, residentAtReference = 0;
    double longest = 0;
    {
        host::PluginInstance p(MainHost(), kPlugin.uri, o);
        p.SetControl("bars", 30.0f);
        for (int cycle = 1; cycle <= cycles; ++cycle)
        {
            p.Activate();
            p.SetControl("record_1", 1.0f);
            p.SetControl("record_2", 1.0f);
            p.SetControl("record_3", 1.0f);
            p.SetControl("record_4", 1.0f);
            RunBlocks(p, 1, 4096);
            for (const char* b : {"record_1", "record_2", "record_3", "record_4"})
                p.SetControl(b, 0.0f);
            RunBlocks(p, 60 * 48000 / 4096 + 2, 4096);
            const auto start = std::chrono::steady_clock::now();
            p.Deactivate();
            longest =
                std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            ASSERT_EQ(ThreadCount(), threadsBefore) << "cycle " << cycle;
            // The host's records (the notifications, and the real-time check's
            // entry for each block that counted anything: the loopers' permitted
            // wake-ups of their thread) are not the plug-in's memory.
            p.ClearNotifications();
            host::rt::Reset();
            if (cycle == reference)
            {
                heapAtReference = HeapBytesInUse();
                residentAtReference = ResidentBytes();
            }
        }
        heapAtEnd = HeapBytesInUse();
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
    const std::int64_t heapLeft = HeapBytesInUse() - heapBefore;
    const std::int64_t residentGrowth = ResidentBytes() - residentAtReference;
    std::printf("%d cycles of four 60 s loops: longest deactivation %.3f s; heap in use %lld bytes after cycle %d, "
                "growth to the last cycle %lld, left after the instance %lld; resident growth from cycle %d %lld "
                "bytes%s\n",
                cycles, longest, static_cast<long long>(heapAtReference), reference,
                static_cast<long long>(heapAtEnd - heapAtReference), static_cast<long long>(heapLeft), reference,
                static_cast<long long>(residentGrowth),
                kResidentSizeIsMeaningful ? "" : " (not checked: a sanitizer's allocator)");
    EXPECT_LT(heapAtEnd - heapAtReference, 1 << 20);
    EXPECT_LT(heapLeft, 1 << 20);
    if (kResidentSizeIsMeaningful)
    {
        EXPECT_LT(residentGrowth, 1 << 20);
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// A scripted session: loop 0 recorded and closed, loops 1 and 2 overdubbing,
// a mute, a footswitch tap, loop 0's stop.
std::vector<float> Session(const host::InstanceOptions& o, host::Host& h, std::size_t* notifications)
{
    host::PluginInstance p(h, kPlugin.uri, o);
    p.Activate();
    const std::vector<float> input = Noise(48000 * 3, 0.3f, 11);
    const std::uint32_t block = o.maxBlock < 64 ? o.maxBlock : 64;
    struct Event
    {
        std::uint64_t block;
        const char* symbol;
    };
    const Event events[] = {{10, "record_1"},   {700, "record_1"}, {900, "record_2"},      {1200, "play_2"},
                            {1300, "record_3"}, {1500, "play_1"},  {1600, "footswitch_3"}, {2000, "stop_1"}};
    const std::vector<float> out = Process(p, input, block, [&](std::uint64_t b) {
        for (const Event& e : events)
            p.SetControl(e.symbol, b >= e.block && b < e.block + 2 ? 1.0f : 0.0f);
        float* right = p.AudioIn(1);
        for (std::uint32_t i = 0; i < block && b * block + i < input.size(); ++i)
            right[i] = 0.5f * input[b * block + i];
    });
    if (notifications)
        *notifications = p.Notifications().size();
    p.Deactivate();
    return out;
}

TEST_F(LooperFourTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Session, {});
}

TEST_F(LooperFourTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Session, {});
}

TEST_F(LooperFourTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Session, {}, kPlugin.uri);
}

// Bad values in one table: buttons NaN (released), infinite or -1 (pressed
// only on a change from released), all twelve buttons in one block, a
// footswitch held through deactivation, tempo and time signature out of
// range. Outputs stay finite, no block is lost, nothing is logged.
TEST_F(LooperFourTest, BadInput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Bad
    {
        const char* what;
        std::vector<std::pair<std::string, float>> settings;
    };
    std::vector<std::pair<std::string, float>> allButtons;
    for (int k = 1; k <= 4; ++k)
        for (const char* b : {"stop_", "record_", "play_"})
            allButtons.emplace_back(b + std::to_string(k), 1.0f);
    const Bad table[] = {
        {"buttons NaN", {{"record_1", nan}, {"play_2", nan}, {"stop_1", nan}}},
        {"buttons +inf", {{"record_1", inf}, {"play_1", inf}}},
        {"buttons -inf", {{"record_1", -inf}, {"record_2", -inf}}},
        {"buttons -1", {{"record_1", -1.0f}, {"stop_3", -1.0f}}},
        {"all twelve buttons", allButtons},
        {"footswitch held", {{"footswitch_1", 1.0f}, {"footswitch_2", 1.0f}}},
        {"tempo and time signature out of range", {{"tempo", 1e9f}, {"time_signature", 9.0f}, {"bars", -4.0f}}},
        {"tempo and time signature NaN", {{"tempo", nan}, {"time_signature", nan}, {"record_mode", 7.0f}}},
    };
    host::Host host({MainBundle()});
    for (const Bad& bad : table)
    {
        SCOPED_TRACE(bad.what);
        host::PluginInstance p(host, kPlugin.uri);
        p.Activate();
        for (int round = 0; round < 3; ++round)
        {
            for (const auto& [symbol, value] : bad.settings)
                p.SetControl(symbol, round == 1 ? 0.0f : value);
            RunBlocks(p, 20, kBlock);
        }
        p.Deactivate();  // a footswitch still held
        p.Activate();
        RunBlocks(p, 10, kBlock);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        p.Deactivate();
    }
    for (const std::string& line : host.Log().Texts(host::LogLevel::Error))
        ADD_FAILURE() << "logged: " << line;
}

}  // namespace
}  // namespace vorn::looper_four::test
