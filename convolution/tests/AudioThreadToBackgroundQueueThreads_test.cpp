// The input ring with real threads: the section threads it starts (names,
// priorities, the fall-back without real-time rights), closing while a reader
// waits, and one writer feeding three readers.
#include "convolution/AudioThreadToBackgroundQueue.h"

#include "convolution/tests/Watchdog.h"
#include "framework/util/ThreadUtil.h"
#include "framework/util/tests/ChildProcess.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using QmNumerics::AudioThreadToBackgroundQueue;
using QmNumerics::DelayLineClosedException;
using QmNumerics::SchedulerPolicy;

// What a section thread sees of itself.
struct Seen
{
    std::string name;
    // Neither a policy nor a priority is ever -1, so a thread that did not run fails the
    // comparisons.
    int policy = -1;
    int priority = -1;
    int nice = 0;
};

// Has to run on the thread being examined: each call asks about its caller, and Linux keeps the
// nice value per thread.
Seen LookAtThisThread()
{
    Seen seen;
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    // The kernel reports the reset-on-fork flag within the policy number; left in, it would make
    // the comparison with SCHED_RR fail.
    seen.policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    sched_getparam(0, &param);
    seen.priority = param.sched_priority;
    errno = 0;
    seen.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return seen;
}

int ThisThreadNice()
{
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// Tries the lowest real-time priority on a thread of its own, so the test's thread keeps its
// scheduling. The join comes before the result is read, which is why a plain bool will do.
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

TEST(AudioThreadToBackgroundQueueThreads, NiceThreadsAreNamedAndRaisedByTheirNumber)
{
    AudioThreadToBackgroundQueue ring;
    ring.SetSize(1000, 256, SchedulerPolicy::Nice, false);
    const int baseNice = ThisThreadNice();
    // Sized before the threads start, since each writes its own element by reference. The elements
    // are read after Close, so these checks rely on Close having ended both threads.
    std::vector<Seen> seen(2);
    ring.CreateThread([&] { seen[0] = LookAtThisThread(); }, 3);
    ring.CreateThread([&] { seen[1] = LookAtThisThread(); }, 8);
    vorn::test::WithinWatchdog("Close", [&] { ring.Close(); });
    EXPECT_EQ(seen[0].name, "dode_dode3");
    EXPECT_EQ(seen[0].policy, SCHED_OTHER);
    // 19 is the weakest nice value Linux has, so the sum is capped: from a base of 15, number 8
    // gives 19, not 23.
    EXPECT_EQ(seen[0].nice, std::min(baseNice + 3, 19));
    EXPECT_EQ(seen[1].name, "dode_dode8");
    EXPECT_EQ(seen[1].nice, std::min(baseNice + 8, 19));
    EXPECT_EQ(ring.ThreadCount(), 0u) << "closed rings keep no thread";
}

TEST(AudioThreadToBackgroundQueueThreads, RealtimeThreadsRunRoundRobinAtTheirPriority)
{
    if (!RealTimeAllowed())
        GTEST_SKIP() << "this process may not use SCHED_RR; the fall-back is covered by "
                        "WithoutRealtimeRightsThreadsRunNicedAndTheWarningIsKept";
    AudioThreadToBackgroundQueue ring;
    ring.SetSize(1000, 256, SchedulerPolicy::Realtime, true);
    const int numbers[] = {1, 2, 3, 6, 8, 12};
    // Matched by position with the numbers above: thread 1 gets 45, thread 2 gets 44 and thread 3
    // gets 4. From 6 on the value stays at 1, the lowest real-time priority on Linux.
    const int expected[] = {45, 44, 4, 1, 1, 1};
    std::vector<Seen> seen(std::size(numbers));
    for (size_t i = 0; i < std::size(numbers); ++i)
        ring.CreateThread([&seen, i] { seen[i] = LookAtThisThread(); }, numbers[i]);
    vorn::test::WithinWatchdog("Close", [&] { ring.Close(); });
    for (size_t i = 0; i < std::size(numbers); ++i)
    {
        SCOPED_TRACE("thread " + std::to_string(numbers[i]));
        EXPECT_EQ(seen[i].name, "dode_dode" + std::to_string(numbers[i]));
        EXPECT_EQ(seen[i].policy, SCHED_RR);
        EXPECT_EQ(seen[i].priority, expected[i]);
    }
    EXPECT_EQ(ring.StartupWarning(), "");
}

// An ordinary user without a real-time allowance: the engine's threads still
// run, niced by their number, and the ring keeps the refusal for its owner.
TEST(AudioThreadToBackgroundQueueThreads, WithoutRealtimeRightsThreadsRunNicedAndTheWarningIsKept)
{
    // The child has its own memory, so what its thread saw comes back as one line of text, which
    // is compared as a whole.
    const vorn::test::ChildResult result = vorn::test::RunInChild(
        [] {
            AudioThreadToBackgroundQueue ring;
            ring.SetSize(0, 0, SchedulerPolicy::Realtime, false);
            const int baseNice = ThisThreadNice();
            Seen seen;
            ring.CreateThread([&] { seen = LookAtThisThread(); }, 2);
            ring.Close();
            std::ostringstream out;
            // The nice value is given as a distance from the child's own level, so the expected
            // text need not know where the test started.
            out << "policy " << seen.policy << ", nice +" << seen.nice - baseNice << ", name " << seen.name
                << ", warning: " << ring.StartupWarning();
            return out.str();
        },
        true);
    ASSERT_TRUE(result.ranToEnd) << result.output;
    EXPECT_EQ(result.output, std::string("policy ") + std::to_string(SCHED_OTHER) +
                                 ", nice +2, name dode_dode2, warning: Unable to set realtime thread priority. "
                                 "See https://vornkit.org/marlune/RTThreadPriority.html for further instructions. "
                                 "(Operation not permitted)");
}

TEST(AudioThreadToBackgroundQueueThreads, CloseWakesAReaderWaitingForInput)
{
    AudioThreadToBackgroundQueue ring;
    ring.SetSize(0, 0, SchedulerPolicy::Nice, false);
    std::atomic<bool> waiting{false};
    std::atomic<bool> gotClosed{false};
    ring.CreateThread(
        [&] {
            std::vector<float> out(10);
            // Set before the call that blocks, so it says that the reader is about to wait, not
            // that it is asleep.
            waiting = true;
            try
            {
                ring.ReadRange(0, 10, 0, out);  // nothing is ever written
            }
            catch (const DelayLineClosedException&)
            {
                gotClosed = true;
                // Passed on so that the ring's thread code meets the closing as it would from a
                // reader that does not catch it.
                throw;
            }
        },
        1);
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block (the test holds either way)
    vorn::test::WithinWatchdog("Close with a waiting reader", [&] { ring.Close(); });
    EXPECT_TRUE(gotClosed);
    // Closing a ring that is closed already must return too, not wait for threads that are gone.
    vorn::test::WithinWatchdog("second Close", [&] { ring.Close(); });
}

TEST(AudioThreadToBackgroundQueueThreads, AnUnexpectedErrorIsReportedAndEndsOnlyItsThread)
{
    AudioThreadToBackgroundQueue ring;
    // Capturing starts before the first thread does, because that thread may print its error at
    // once.
    testing::internal::CaptureStdout();
    ring.CreateThread([] { throw std::runtime_error("section failed"); }, 1);
    // This wait outlasts the other thread's failure and ends by the closing. The output checked
    // below has a single line, so a closed ring must not be reported as an error.
    ring.CreateThread([&] { ring.WaitForPublish(0); }, 2);  // ends quietly at Close
    vorn::test::WithinWatchdog("Close", [&] { ring.Close(); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Unexpected exception in SynchronizedConvolution service thread. (section failed)\n");
}

// The audio thread writes a counting signal in pieces of up to 64 samples and
// publishes each; three section threads read it back in blocks of their own
// sizes, starting before the stream (zeros there).
TEST(AudioThreadToBackgroundQueueThreads, ReadersGetExactlyWhatTheWriterPublished)
{
    // The total is a multiple of 100 but not of 128 or 256: those two readers stop at 199936, as
    // one more block would pass the end.
    constexpr int64_t kTotal = 200000;
    const size_t blockSizes[] = {128, 256, 100};
    AudioThreadToBackgroundQueue ring;
    ring.SetSize(1000, 256, SchedulerPolicy::Nice, true);
    std::vector<std::atomic<int64_t>> progress(std::size(blockSizes));
    // Plain integers are enough here: each reader changes its own element, and the totals are
    // compared after Close.
    std::vector<int64_t> wrong(std::size(blockSizes), 0);
    std::atomic<uint64_t> activity{0};  // publishes and blocks read
    vorn::test::ProgressWatchdog watchdog("writer and readers", activity);
    for (size_t r = 0; r < std::size(blockSizes); ++r)
    {
        // Set before the thread starts, so the writer never takes the initial 0 for samples
        // already read. The first block lies wholly before the stream, for example positions -128
        // to -1.
        progress[r] = -static_cast<int64_t>(blockSizes[r]);
        ring.CreateThread(
            [&, r] {
                const size_t n = blockSizes[r];
                std::vector<float> left(n), right(n);
                for (int64_t position = -static_cast<int64_t>(n); position + static_cast<int64_t>(n) <= kTotal;
                     position += static_cast<int64_t>(n))
                {
                    ring.ReadRange(position, n, 0, left, right);
                    for (size_t i = 0; i < n; ++i)
                    {
                        const int64_t p = position + static_cast<int64_t>(i);
                        // Values stay below 100000, which a float holds exactly, so they can be
                        // compared for equality. The right channel carries the negated value,
                        // which shows up swapped channels: position 5 must give 5 and -5.
                        const float expected = p < 0 ? 0.0f : static_cast<float>(p % 100000);
                        wrong[r] += left[i] != expected || right[i] != -expected;
                    }
                    // Moved on after the block has been copied out and compared; from here the
                    // writer may count these samples as done with.
                    progress[r] = position + static_cast<int64_t>(n);
                    activity.fetch_add(1, std::memory_order_relaxed);
                }
            },
            static_cast<int>(r) + 1);
    }

    {
        int64_t written = 0;
        size_t piece = 1;
        while (written < kTotal)
        {
            // Stay within the ring of the slowest reader, as the engine's
            // assembly queue keeps the audio thread within reach of its sections.
            int64_t slowest = kTotal;
            for (const auto& p : progress)
                slowest = std::min<int64_t>(slowest, p);
            // Reckons with the largest piece, 64, whatever the next one is, and keeps 1024 samples
            // in reserve. The sum is signed because progress starts below zero: at first it is 0 +
            // 64 + 256 = 320.
            if (written + 64 - slowest > static_cast<int64_t>(ring.BufferSize()) - 1024)
            {
                std::this_thread::yield();
                continue;
            }
            // The last piece is cut to what is left. A round of pieces from 1 to 64 holds 2080
            // samples, so 96 rounds give 199680; pieces 1 to 24 add 300, and piece 25 shrinks to
            // 20.
            const int64_t count = std::min<int64_t>(static_cast<int64_t>(piece), kTotal - written);
            for (int64_t i = 0; i < count; ++i, ++written)
            {
                const auto value = static_cast<float>(written % 100000);
                ring.Write(value, -value);
            }
            ring.PublishWrites();
            activity.fetch_add(1, std::memory_order_relaxed);
            // Runs through 1 to 64 and starts again, so publishes fall at changing places within
            // the readers' blocks.
            piece = piece % 64 + 1;
        }
        for (const auto& p : progress)
        {
            // 256 is the largest block. Waiting for the total itself would never end, because the
            // reader of 256 stops at 199936.
            while (p + 256 <= kTotal)
                std::this_thread::yield();
        }
        ring.Close();
    }
    for (size_t r = 0; r < std::size(blockSizes); ++r)
        EXPECT_EQ(wrong[r], 0) << "reader " << r;
}

// A reader waiting for the end of its block sleeps through publishes that
// fall short of it (the section threads' wake-ups), and wakes at the one that
// reaches it.
TEST(AudioThreadToBackgroundQueueThreads, AReaderWakesForTheEndItWaitsFor)
{
    AudioThreadToBackgroundQueue ring;
    ring.SetSize(1000, 256, SchedulerPolicy::Nice, false);
    // -1 stands for a wait that has not returned; published positions start at 0.
    std::atomic<int64_t> seen{-1};
    std::atomic<bool> waiting{false};
    ring.CreateThread(
        [&] {
            waiting = true;
            seen = ring.WaitForPublish(0, 200);
        },
        1);
    while (!waiting.load())
        std::this_thread::yield();
    // Publishes reach 50, 100, 150, 200 and 250. The reader's end is met by the fourth, and an
    // earlier return would leave a value below 200.
    for (int step = 0; step < 5; ++step)
    {
        for (int i = 0; i < 50; ++i)
            ring.Write(0.0f);
        ring.PublishWrites();
    }
    vorn::test::WithinWatchdog("the reader's wake-up", [&] {
        while (seen.load() < 0)
            std::this_thread::yield();
    });
    ring.Close();
    // Not an exact match: a reader that looks after the fifth publish sees 250 instead of 200.
    EXPECT_GE(seen.load(), 200);
}

// Each section thread sleeps on its own: a publish wakes one reader whose end
// it reaches, which wakes the others that are due; a reader whose end is not
// reached sleeps on until a later publish reaches it.
TEST(AudioThreadToBackgroundQueueThreads, OnePublishWakesEveryReaderWhoseEndItReaches)
{
    AudioThreadToBackgroundQueue ring;
    ring.SetSize(1000, 256, SchedulerPolicy::Nice, false);
    const std::vector<int> numbers = {1, 2, 5, 9};
    // Paired with the numbers above. The first publish, at 256, passes three of these ends and
    // falls short of 400; the second, at 512, passes that one as well.
    const std::vector<int64_t> ends = {100, 150, 200, 400};
    std::vector<std::atomic<int64_t>> seen(numbers.size());
    std::atomic<int> started{0};
    for (size_t i = 0; i < numbers.size(); ++i)
    {
        // Set before the thread exists: a 0 would pass for a wait that has returned, and a later
        // store could overwrite the reader's result.
        seen[i] = -1;
        ring.CreateThread(
            [&, i] {
                ++started;
                seen[i] = ring.WaitForPublish(0, ends[i]);
            },
            numbers[i]);
    }
    // Counts readers that have begun, which is one step before their wait, hence the pause that
    // follows.
    while (started.load() < static_cast<int>(numbers.size()))
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all asleep, most likely

    for (int i = 0; i < 256; ++i)
        ring.Write(0.0f);
    ring.PublishWrites();
    // These three must be back before anything more is written; that is what lets their results be
    // compared with exactly 256 at the end.
    vorn::test::WithinWatchdog("the readers whose end the publish reached", [&] {
        for (size_t i = 0; i < 3; ++i)
        {
            while (seen[i].load() < 0)
                std::this_thread::yield();
        }
    });
    EXPECT_EQ(seen[3].load(), -1) << "woken before its end was published";

    for (int i = 0; i < 256; ++i)
        ring.Write(0.0f);
    ring.PublishWrites();
    vorn::test::WithinWatchdog("the last reader", [&] {
        while (seen[3].load() < 0)
            std::this_thread::yield();
    });
    ring.Close();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(seen[i].load(), 256) << "reader " << i;
    EXPECT_EQ(seen[3].load(), 512);
}

}  // namespace
