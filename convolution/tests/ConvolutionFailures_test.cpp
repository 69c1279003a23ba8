// The promise never to hang the host: with a section thread or the assembly
// thread dying of an unexpected error, or a section that stops delivering,
// the audio thread's Tick returns, the output stays finite and becomes the
// head FIR plus the dry signal, one error line is printed, and destruction
// returns. The faults come from the engine's test-only twin
// (VORN_SEAM_CONVOLUTION_FAULT); the shipped archives have no such seam
// (vorn_shipped_libraries_carry_no_seam).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "convolution/ConvolutionReverb.h"
#include "convolution/tests/EngineTestSupport.h"
#include "convolution/tests/TaskList.h"
#include "convolution/tests/Watchdog.h"

namespace {

using QmNumerics::ConvolutionReverb;
using QmNumerics::SchedulerPolicy;
using namespace vorn::test;

const char* const kFaultVariable = "VORN_SEAM_CONVOLUTION_FAULT";
const std::string kErrorLine = "ERROR: Unexpected exception in SynchronizedConvolution service thread. (";

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::unique_ptr<ConvolutionReverb> WithFault(const char* fault, const std::vector<float>& h, bool liveHost = false)
{
    struct Variable
    {
        explicit Variable(const char* value) { setenv(kFaultVariable, value, 1); }
        ~Variable() { unsetenv(kFaultVariable); }
    } variable(fault);
    auto reverb = std::make_unique<ConvolutionReverb>(SchedulerPolicy::Nice, h.size(), h, 48000, 256);
    reverb->Engine().SetLiveHost(liveHost);
    return reverb;
}

struct FailureCase
{
    const char* fault;
    const char* message;  // in the error line
};

class ConvolutionFailures : public testing::TestWithParam<FailureCase>
{};

// The faults strike within the first few thousand samples (a stall after the
// audio thread has waited kStallLimit); half a second later the output is the
// head FIR plus the dry signal, within the engine's tolerance.
TEST_P(ConvolutionFailures, TickGoesOnWithTheHeadAndTheDrySignal)
{
    const size_t taps = 20000;
    const std::vector<float> h = DecayingNoise(taps, 1);
    const std::vector<float> x = TestInput(48000, false, 2);
    std::unique_ptr<ConvolutionReverb> reverb = WithFault(GetParam().fault, h);
    SetWetOnly(*reverb);
    reverb->SetDirectMix(1.0f);

    testing::internal::CaptureStdout();
    std::vector<float> y(x.size(), NAN);
    {
        std::atomic<uint64_t> frames{0};
        ProgressWatchdog watchdog("Tick", frames);
        for (size_t n : RandomBlocks(x.size(), 256, 3))
        {
            reverb->Tick(n, x.data() + frames.load(), y.data() + frames.load());
            frames += n;
        }
    }
    WithinWatchdog("destruction", [&] { reverb.reset(); });
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_EQ(Count(printed, kErrorLine), 1u) << printed;
    EXPECT_NE(printed.find(GetParam().message), std::string::npos) << printed;

    const std::vector<float> head(h.begin(), h.begin() + 837);  // D at 48 kHz, B 256, with two sections of 128
    std::vector<double> reference = DirectConvolution(head, x);
    for (size_t i = 0; i < x.size(); ++i)
        reference[i] += x[i];
    const size_t from = 24000;
    const std::vector<float> after(y.begin() + from, y.end());
    const std::vector<double> referenceAfter(reference.begin() + from, reference.end());
    EXPECT_LE(MaxError(after, referenceAfter), 1e-5 * SumOfMagnitudes(h));
}

INSTANTIATE_TEST_SUITE_P(Faults, ConvolutionFailures,
                         testing::Values(FailureCase{"section-throw", "Injected section failure."},
                                         FailureCase{"assembly-throw", "Injected assembly failure."},
                                         FailureCase{"section-stall", "Section output stalled"}),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             std::string name = info.param.fault;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// For a live host a stalled section costs one dropout, not seconds: the
// audio thread gives up one wait, then never waits again and plays the head
// and the dry signal. The background is then shut down with one error line:
// when a waiting section finds its input overwritten, or at the latest when
// the sections have made no progress for the stall limit's worth of audio.
TEST(ConvolutionFailuresLive, AStalledSectionHoldsTheAudioThreadOnceThenNever)
{
    const std::vector<float> h = DecayingNoise(20000, 6);
    const std::vector<float> x = TestInput(4 * 48000, false, 7);
    std::unique_ptr<ConvolutionReverb> reverb = WithFault("section-stall", h, true);
    SetWetOnly(*reverb);
    reverb->SetDirectMix(1.0f);
    const QmNumerics::BalancedConvolution& engine = reverb->Engine();

    testing::internal::CaptureStdout();
    std::vector<float> y(x.size(), NAN);
    size_t lateAt = 0;  // the first frame after the dropout
    uint64_t waitsAtLate = 0;
    {
        std::atomic<uint64_t> frames{0};
        ProgressWatchdog watchdog("Tick", frames);
        for (size_t n : RandomBlocks(x.size(), 256, 8))
        {
            reverb->Tick(n, x.data() + frames.load(), y.data() + frames.load());
            frames += n;
            if (lateAt == 0 && engine.LateCount() != 0)
            {
                lateAt = frames.load();
                waitsAtLate = engine.AudioWaitCount();
            }
        }
    }
    ASSERT_NE(lateAt, 0u) << "the audio thread never gave up waiting";
    EXPECT_EQ(engine.LateCount(), 1u);
    EXPECT_EQ(engine.AudioWaitCount(), waitsAtLate) << "waited again after the dropout";
    EXPECT_TRUE(engine.BackgroundFailed());
    WithinWatchdog("destruction", [&] { reverb.reset(); });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(printed, kErrorLine), 1u) << printed;
    EXPECT_TRUE(printed.find("Section output stalled") != std::string::npos ||
                printed.find("AudioThreadToBackgroundQueue underrun.") != std::string::npos)
        << printed;

    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
    const std::vector<float> head(h.begin(), h.begin() + 837);  // D at 48 kHz, B 256, with two sections of 128
    std::vector<double> reference = DirectConvolution(head, x);
    for (size_t i = 0; i < x.size(); ++i)
        reference[i] += x[i];
    const std::vector<float> after(y.begin() + static_cast<std::ptrdiff_t>(lateAt), y.end());
    const std::vector<double> referenceAfter(reference.begin() + static_cast<std::ptrdiff_t>(lateAt), reference.end());
    EXPECT_LE(MaxError(after, referenceAfter), 1e-5 * SumOfMagnitudes(h));
}

// The owner closes the engine while the audio thread waits for a stalled
// section: the wait ends at once with silence from the sections.
TEST(ConvolutionFailuresClose, CloseEndsAWaitForAStalledSection)
{
    const std::vector<float> h = DecayingNoise(20000, 4);
    std::unique_ptr<ConvolutionReverb> reverb = WithFault("section-stall", h);
    SetWetOnly(*reverb);
    std::atomic<uint64_t> blocks{0};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> x(64, 0.5f), y(64);
        while (!stop.load())
        {
            reverb->Tick(64, x.data(), y.data());
            ++blocks;
        }
    });
    // Wait until the audio thread is held up by the stalled section, then close.
    while (reverb->Engine().AudioWaitCount() == 0 || reverb->Engine().AssembledAvailable() != 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t before = blocks.load();
    WithinWatchdog("Close", [&] { reverb->Engine().Close(); });
    WithinWatchdog("Tick after Close", [&] {
        while (blocks.load() < before + 100)
            std::this_thread::yield();
    });
    stop = true;
    audio.join();
    EXPECT_FALSE(reverb->Engine().BackgroundFailed()) << "closed by its owner before the stall limit";
}

// A start-up that fails: the constructor throws the thread's text, and no
// thread of the engine is left; the next engine builds.
TEST(ConvolutionFailuresStartup, AFailedStartupLeavesNoThread)
{
    const std::vector<float> h = DecayingNoise(48000, 5);
    const size_t before = SettledTaskCount();
    try
    {
        WithFault("assembly-startup", h);
        FAIL() << "no exception";
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "Injected start-up failure.");
    }
    EXPECT_EQ(TaskCountOnceSettledAt(before), before);
    ConvolutionReverb next(SchedulerPolicy::Nice, h.size(), h, 48000, 256);
    EXPECT_TRUE(next.Engine().HasAssemblyThread());
}

}  // namespace
