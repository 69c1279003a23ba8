// The engine's threads: their names and priorities, the first section's
// queue, no thread left after destruction, none at all without sections, the
// fall-back without real-time rights, Close while the audio thread ticks, and
// many engines built and torn down. These run in the sanitizer passes too.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "convolution/ConvolutionReverb.h"
#include "convolution/tests/EngineTestSupport.h"
#include "convolution/tests/TaskList.h"
#include "convolution/tests/Watchdog.h"
#include "framework/util/ThreadUtil.h"
#include "framework/util/tests/ChildProcess.h"

namespace {

using QmNumerics::BalancedConvolution;
using QmNumerics::ConvolutionReverb;
using QmNumerics::SchedulerPolicy;
using QmNumerics::SectionPlan;
using namespace vorn::test;

bool RealTimeAllowed()
{
    bool allowed = false;
    std::thread probe([&] {
        try
        {
            vorn::SetRtThreadPriority(1);
            allowed = true;
        }
        catch (const std::logic_error&)
        {}
    });
    probe.join();
    return allowed;
}

bool AllFinite(const std::vector<float>& y)
{
    return std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); });
}

// 20 s mono at 48 kHz with blocks of 256: seven section threads and the
// assembly thread, each at its real-time priority.
TEST(ConvolutionEngineThreads, SectionAndAssemblyThreadsRunAtTheirNamesAndPriorities)
{
    if (!RealTimeAllowed())
        GTEST_SKIP() << "this process may not use SCHED_RR; the fall-back is covered by "
                        "WithoutRealtimeRightsTheEngineRunsAndIsExact";
    const size_t before = SettledTaskCount();
    {
        BalancedConvolution engine(SchedulerPolicy::Realtime, 960000, DecayingNoise(960000, 1), 48000, 256);
        EXPECT_EQ(engine.StartupWarning(), "");
        std::map<std::string, Task> byName;
        for (const Task& task : Tasks())
            byName[task.name] = task;
        const std::vector<std::pair<std::string, int>> expected = {
            {"dode_dode1", 45}, {"dode_dode2", 44}, {"dode_dode3", 4}, {"dode_dode4", 3},
            {"dode_dode5", 2},  {"dode_dode6", 1},  {"dode_dode7", 1}, {"dode_cr_assembl", 76}};
        for (const auto& [name, priority] : expected)
        {
            ASSERT_EQ(byName.count(name), 1u) << name;
            EXPECT_EQ(byName[name].policy, SCHED_RR) << name;
            EXPECT_EQ(byName[name].rtPriority, priority) << name;
        }
        EXPECT_EQ(TaskCount(), before + expected.size());
    }
    EXPECT_EQ(TaskCountOnceSettledAt(before), before);
}

TEST(ConvolutionEngineThreads, TheFirstSectionQueueHasItsPrerollAndCapacity)
{
    BalancedConvolution engine(SchedulerPolicy::Nice, 960000, DecayingNoise(960000, 2), 48000, 256);
    // The planner's head (581) and its two sections of 128 run on the audio
    // thread; the first threaded section is (837, 256, 723, 14), lag 0.
    EXPECT_EQ(engine.HeadLength(), 837u);
    ASSERT_EQ(engine.Schedule().sections.size(), 17u);
    EXPECT_EQ(engine.Schedule().sections[0].sampleOffset, 837u);
    EXPECT_EQ(engine.Schedule().sections[0].size, 256u);
    EXPECT_EQ(engine.SectionThreadCount(), 7u);
    EXPECT_EQ(engine.SectionPrefill(0), 837u + 14u - 256u);
    // Its offset less its lag, one assembly queue (512), one piece (64) and
    // one grant (16).
    EXPECT_EQ(engine.SectionQueue(0).Capacity(), 837u + 512u + 64u + 16u);
    EXPECT_TRUE(engine.HasAssemblyThread());
}

TEST(ConvolutionEngineThreads, SectionQueuesHoldAboutTwoBlocksEach)
{
    // A section's queue needs its next block and the one being read, not its
    // whole offset in the impulse: all of them together stay near twice the
    // impulse.
    for (bool stereo : {false, true})
    {
        const size_t taps = 960000;
        const std::vector<float> h = DecayingNoise(taps, 4);
        auto engine = stereo ? std::make_unique<BalancedConvolution>(SchedulerPolicy::Nice, taps, h, h, 48000, 256)
                             : std::make_unique<BalancedConvolution>(SchedulerPolicy::Nice, taps, h, 48000, 256);
        size_t capacity = 0;
        for (size_t i = 0; i < engine->Schedule().sections.size(); ++i)
        {
            const SectionPlan& plan = engine->Schedule().sections[i];
            EXPECT_LE(engine->SectionQueue(i).Capacity(), 2 * plan.size + 1280) << "section " << i;
            capacity += engine->SectionQueue(i).Capacity();
        }
        // The sections cover [first offset, last end), the last one possibly
        // reaching past the impulse.
        const std::vector<SectionPlan>& sections = engine->Schedule().sections;
        const size_t covered = sections.back().sampleOffset + sections.back().size - sections.front().sampleOffset;
        EXPECT_LE(covered, 2 * taps);
        EXPECT_LE(capacity, 2 * covered + 1280 * sections.size()) << "stereo " << stereo;
    }
}

TEST(ConvolutionEngineThreads, DestructionLeavesNoThreadAndNoSectionsStartNone)
{
    const size_t before = SettledTaskCount();
    for (size_t taps : {0, 1, 127, 581, 2000, 48000})
    {
        for (bool stereo : {false, true})
        {
            const std::vector<float> h = DecayingNoise(taps, 3);
            auto reverb = stereo ? std::make_unique<ConvolutionReverb>(SchedulerPolicy::Nice, taps, h, h, 48000, 256)
                                 : std::make_unique<ConvolutionReverb>(SchedulerPolicy::Nice, taps, h, 48000, 256);
            const BalancedConvolution& engine = reverb->Engine();
            const size_t threads = engine.HasSections() ? engine.SectionThreadCount() + 1 : 0;
            EXPECT_EQ(TaskCount(), before + threads) << "N " << taps;
            EXPECT_EQ(engine.HasAssemblyThread(), engine.HasSections());
            WithinWatchdog("destruction", [&] { reverb.reset(); });
            EXPECT_EQ(TaskCountOnceSettledAt(before), before) << "N " << taps;
        }
    }
}

// A user without real-time rights: the threads run at normal priority, the
// refusal is kept for the owner to log, and the output is still exact.
TEST(ConvolutionEngineThreads, WithoutRealtimeRightsTheEngineRunsAndIsExact)
{
    const ChildResult result = RunInChild(
        [] {
            const size_t taps = 48000;
            const std::vector<float> h = DecayingNoise(taps, 4);
            const std::vector<float> x = TestInput(taps + 6000, true, 5);
            ConvolutionReverb reverb(SchedulerPolicy::Realtime, taps, h, 48000, 256);
            SetWetOnly(reverb);
            const std::vector<float> y = RunMono(reverb, x, RandomBlocks(x.size(), 4096, 6), false);
            const bool exact = MaxError(y, DirectConvolution(h, x)) <= 1e-5 * SumOfMagnitudes(h);
            std::ostringstream out;
            out << (exact ? "exact" : "NOT exact") << "; " << reverb.Engine().StartupWarning().substr(0, 39);
            return out.str();
        },
        true);
    ASSERT_TRUE(result.ranToEnd) << result.output;
    EXPECT_EQ(result.output, "exact; Unable to set realtime thread priority.");
}

// The engine's owner closes it while the audio thread ticks flat out (and so
// waits for the sections now and then): every Tick returns, the output stays
// finite, and afterwards the head and the dry signal still pass.
TEST(ConvolutionEngineThreads, CloseWhileTheAudioThreadTicks)
{
    const size_t taps = 20000;
    const std::vector<float> h = DecayingNoise(taps, 7);
    ConvolutionReverb reverb(SchedulerPolicy::Nice, taps, h, 48000, 256);
    SetWetOnly(reverb);
    reverb.SetDirectMix(1.0f);
    std::atomic<uint64_t> blocks{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        const std::vector<float> x = TestInput(4096, false, 8);
        std::vector<float> y(4096);
        size_t at = 0;
        while (!stop.load())
        {
            reverb.Tick(64, x.data() + at, y.data() + at);
            if (!std::all_of(y.begin() + static_cast<std::ptrdiff_t>(at),
                             y.begin() + static_cast<std::ptrdiff_t>(at + 64),
                             [](float v) { return std::isfinite(v); }))
                finite = false;
            at = (at + 64) % 4096;
            ++blocks;
        }
    });
    {
        ProgressWatchdog watchdog("Tick", blocks);
        while (blocks.load() < 2000)
            std::this_thread::yield();
        WithinWatchdog("Close", [&] { reverb.Engine().Close(); });
        const uint64_t closedAt = blocks.load();
        while (blocks.load() < closedAt + 2000)
            std::this_thread::yield();
        stop = true;
    }
    audio.join();
    EXPECT_TRUE(finite.load());

    // Closed: head FIR plus dry, nothing from the sections.
    const std::vector<float> x = TestInput(8192, false, 9);
    const std::vector<float> y = RunMono(reverb, x, RandomBlocks(x.size(), 512, 10), false);
    std::vector<float> head(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(reverb.Engine().HeadLength()));
    // The ring still holds the input of the run above: compare once the head has moved past it.
    std::vector<double> reference = DirectConvolution(head, x);
    for (size_t i = 0; i < x.size(); ++i)
        reference[i] += x[i];
    std::vector<float> tail(y.begin() + 4096, y.end());
    std::vector<double> tailReference(reference.begin() + 4096, reference.end());
    EXPECT_LE(MaxError(tail, tailReference), 1e-5 * SumOfMagnitudes(h));
    EXPECT_TRUE(AllFinite(y));
}

// The threaded engine against the direct convolution, for the thread
// sanitizer's pass (the Release program covers the whole table).
TEST(ConvolutionEngineThreads, ExactAt48000Taps)
{
    const size_t taps = 48000;
    const std::vector<float> hLeft = DecayingNoise(taps, 11), hRight = DecayingNoise(taps, 12);
    const std::vector<float> xLeft = TestInput(taps + 3000, true, 13), xRight = TestInput(taps + 3000, true, 14);
    {
        ConvolutionReverb reverb(SchedulerPolicy::Nice, taps, hLeft, 48000, 256);
        SetWetOnly(reverb);
        const std::vector<float> y = RunMono(reverb, xLeft, RandomBlocks(xLeft.size(), 4096, 15), true);
        EXPECT_LE(MaxError(y, DirectConvolution(hLeft, xLeft)), 1e-5 * SumOfMagnitudes(hLeft));
    }
    ConvolutionReverb reverb(SchedulerPolicy::Nice, taps, hLeft, hRight, 44100, 64);
    SetWetOnly(reverb);
    const auto [yLeft, yRight] = RunStereo(reverb, xLeft, xRight, RandomBlocks(xLeft.size(), 4096, 16), false);
    EXPECT_LE(MaxError(yLeft, DirectConvolution(hLeft, xLeft)), 1e-5 * SumOfMagnitudes(hLeft));
    EXPECT_LE(MaxError(yRight, DirectConvolution(hRight, xRight)), 1e-5 * SumOfMagnitudes(hRight));
}

// Engines of random sizes, some ticked a little, built and destroyed: the
// address sanitizer's pass finds any leak or stray access.
TEST(ConvolutionEngineThreads, TwoHundredEnginesBuiltAndDestroyed)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<size_t> taps(0, 30000);
    const size_t before = SettledTaskCount();
    for (int i = 0; i < 200; ++i)
    {
        const size_t n = taps(rng);
        const bool stereo = rng() % 2 == 0;
        const std::vector<float> h = DecayingNoise(n, static_cast<unsigned>(i));
        auto reverb = stereo ? std::make_unique<ConvolutionReverb>(SchedulerPolicy::Nice, n, h, h, 48000, 64)
                             : std::make_unique<ConvolutionReverb>(SchedulerPolicy::Nice, n, h, 48000, 64);
        if (i % 4 == 0)
        {
            std::vector<float> x(500, 0.25f), y(500);
            reverb->Tick(500, x.data(), x.data(), y.data(), y.data());
        }
        WithinWatchdog("destruction", [&] { reverb.reset(); });
    }
    EXPECT_EQ(TaskCountOnceSettledAt(before), before);
}

}  // namespace
