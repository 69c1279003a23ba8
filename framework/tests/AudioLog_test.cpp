// The audio thread's log: queued without locking or allocating, once per cause
// per second of audio, dropped and counted when full, and written by the
// host's worker (a plug-in with worker actions) or the next drain.
#include "framework/AudioLog.h"
#include "framework/Lv2Plugin.h"
#include "framework/WorkerAction.h"
#include "framework/tests/FakeHost.h"
#include "framework/tests/Probes.h"
#include "testhost/RtCheckExpect.h"

#include <lv2/log/log.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace vorn::test;
using plexa::lv2_plugin::AudioLog;
namespace rt = vorn::host::rt;

namespace {

constexpr std::uint64_t kSecond = 48000;

AudioLog::Outcome Push(AudioLog& log, std::uint64_t now, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const AudioLog::Outcome outcome = log.Push(3, format, args, now, kSecond);
    va_end(args);
    return outcome;
}

std::vector<std::string> Drain(AudioLog& log)
{
    std::vector<std::string> texts;
    log.Drain(2, [&](int, const char* text) { texts.emplace_back(text); });
    return texts;
}

class LoggingProbe : public PlainProbe
{
public:
    using Lv2Plugin::LogError;
    using PlainProbe::PlainProbe;
};

class NoAction : public Lv2Plugin::WorkerAction
{
public:
    using WorkerAction::WorkerAction;
    void OnWork() override {}
    void OnResponse() override {}
};

const LV2_Worker_Interface* WorkerInterface()
{
    return static_cast<const LV2_Worker_Interface*>(Lv2Plugin::extension_data(LV2_WORKER__interface));
}

}  // namespace

TEST(AudioLog, PushFormatsWithoutLockingOrAllocatingAndDrainKeepsTheOrder)
{
    AudioLog log;
    {
        rt::Scope scope;
        EXPECT_EQ(Push(log, 0, "packet of %d bytes %s\n", 70000, "refused"), AudioLog::Outcome::Queued);
        EXPECT_EQ(Push(log, 0, "second cause %.1f\n", 2.5), AudioLog::Outcome::Queued);
        EXPECT_TRUE(rt::Passes(scope.Close()));
    }
    EXPECT_EQ(Drain(log), (std::vector<std::string>{"packet of 70000 bytes refused\n", "second cause 2.5\n"}));
    EXPECT_TRUE(Drain(log).empty());
    EXPECT_FALSE(log.Pending());
}

// One message per cause (its format text) per second of audio; the repeats are counted.
TEST(AudioLog, EachCausePassesOncePerSecond)
{
    AudioLog log;
    const char* oversized = "oversized packet %d\n";
    const char* other = "other %d\n";
    const struct
    {
        const char* format;
        std::uint64_t now;
        AudioLog::Outcome expected;
    } steps[] = {
        {oversized, 0, AudioLog::Outcome::Queued},        {oversized, 64, AudioLog::Outcome::Repeated},
        {other, 64, AudioLog::Outcome::Queued},           {oversized, kSecond - 1, AudioLog::Outcome::Repeated},
        {oversized, kSecond, AudioLog::Outcome::Queued},  {other, kSecond, AudioLog::Outcome::Repeated},
        {other, kSecond + 64, AudioLog::Outcome::Queued},
    };
    for (int step = 0; step < static_cast<int>(std::size(steps)); ++step)
        EXPECT_EQ(Push(log, steps[step].now, steps[step].format, step), steps[step].expected) << "step " << step;
    EXPECT_EQ(log.RepeatedCount(), 3u);
    EXPECT_EQ(Drain(log).size(), 4u);
}

// A full ring drops the message and counts it; the drain says so once.
TEST(AudioLog, AFullRingDropsCountsAndReportsOnce)
{
    AudioLog log;
    static char formats[AudioLog::kSlots + 1][32];
    for (std::size_t i = 0; i <= AudioLog::kSlots; ++i)
    {
        std::snprintf(formats[i], sizeof formats[i], "m%zu\n", i);
        const AudioLog::Outcome expected =
            i < AudioLog::kSlots ? AudioLog::Outcome::Queued : AudioLog::Outcome::Dropped;
        EXPECT_EQ(Push(log, 0, formats[i]), expected) << i;
    }
    EXPECT_EQ(log.DroppedCount(), 1u);
    const std::vector<std::string> texts = Drain(log);
    ASSERT_EQ(texts.size(), AudioLog::kSlots + 1);
    EXPECT_EQ(texts.front(), "m0\n");
    EXPECT_EQ(texts.back(), "1 log messages from the audio thread were dropped.\n");
    EXPECT_TRUE(Drain(log).empty());
    EXPECT_EQ(Push(log, kSecond, formats[AudioLog::kSlots]), AudioLog::Outcome::Queued) << "room again";
}

// Said inside a real-time callback, a message reaches the host's log only
// through a drain on another thread: the next one without a worker, the
// host's worker for a plug-in with worker actions.
TEST(AudioLog, APluginsAudioThreadMessagesReachTheHostLogOnlyFromAnotherThread)
{
    for (const bool worker : {false, true})
    {
        SCOPED_TRACE(worker ? "host worker" : "no worker");
        FakeHost host;
        host.workerMode = worker ? FakeHost::WorkerMode::Threaded : FakeHost::WorkerMode::None;
        LoggingProbe plugin(48000, "/b", host.Features());
        NoAction action(&plugin);
        if (worker)
            host.AttachWorker(&plugin, WorkerInterface());
        {
            const Lv2Plugin::RealTimeCallback realTime(true);
            plugin.LogError("late by %d blocks\n", 3);
            plugin.LogError("late by %d blocks\n", 4);  // the same cause within a second
        }
        if (worker)
        {
            host.WaitForWorkerIdle();
        }
        else
        {
            EXPECT_TRUE(host.logLines.empty()) << "written on the audio thread";
            plugin.DrainAudioLog();
        }
        ASSERT_EQ(host.logLines.size(), 1u);
        EXPECT_EQ(host.logLines[0].text, "late by 3 blocks\n");
        EXPECT_EQ(host.logLines[0].type, host.Map(LV2_LOG__Error));
        EXPECT_EQ(plugin.AudioThreadLog().RepeatedCount(), 1u);
    }
}
