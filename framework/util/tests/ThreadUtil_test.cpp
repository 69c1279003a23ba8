/*
 * Checks thread names, round-robin scheduling and nice values by asking the kernel what holds
 * after each call. Changes are made on a short-lived thread or in a child process, so the thread
 * running the tests keeps its own state. Results leave through captured locals that are read after
 * the join. Behaviour that depends on rights is covered from both sides: one test skips when the
 * system refuses, another runs in an unprivileged child and expects the refusal.
 */
#include "framework/util/ThreadUtil.h"

#include "framework/util/tests/ChildProcess.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Runs `body` on a fresh thread so that whatever it does to its own
// scheduling, name or nice value dies with that thread.
template <typename Body>
void OnOwnThread(Body body)
{
    // The join comes before the return, so a body may capture the caller's locals by reference. It
    // must catch its own exceptions, as one leaving the thread would terminate the process.
    std::thread thread(body);
    thread.join();
}

// Turns a policy into text so that a failed comparison is readable. The kernel reports the
// reset-on-fork flag mixed into the policy number, so it is masked off for the switch and added
// back as a suffix.
std::string PolicyName(int policy)
{
    std::string name;
    switch (policy & ~SCHED_RESET_ON_FORK)
    {
    case SCHED_OTHER: name = "SCHED_OTHER"; break;
    case SCHED_RR: name = "SCHED_RR"; break;
    case SCHED_FIFO: name = "SCHED_FIFO"; break;
    default: name = std::to_string(policy & ~SCHED_RESET_ON_FORK); break;
    }
    if (policy & SCHED_RESET_ON_FORK)
        name += "|SCHED_RESET_ON_FORK";
    return name;
}

// A name as passed by the caller, and what the kernel should hold for it, prefix included.
struct NameCase
{
    std::string requested;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// NameCase.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << '"' << c.requested << '"';
}

class ThreadNameTest : public testing::TestWithParam<NameCase>
{};

TEST_P(ThreadNameTest, KernelHoldsPrefixedNameCutToFifteenCharacters)
{
    const NameCase& c = GetParam();
    std::string actual;
    OnOwnThread([&] {
        vorn::SetThreadName(c.requested);
        // Linux needs room for at least 16 bytes here, 15 characters and the terminator; a smaller
        // buffer makes the query fail.
        char buffer[64] = {};
        ASSERT_EQ(pthread_getname_np(pthread_self(), buffer, sizeof buffer), 0);
        actual = buffer;
    });
    EXPECT_EQ(actual, c.expected);
}

// "dode_" takes 5 of the 15 characters and leaves 10 for the caller: "cr_assembly" has 11 and
// loses its "y", and of 200 x's ten remain.
INSTANTIATE_TEST_SUITE_P(Names, ThreadNameTest,
                         testing::Values(NameCase{"abcdefghij", "dode_abcdefghij"},   // 10 characters stand whole
                                         NameCase{"abcdefghijk", "dode_abcdefghij"},  // the 11th is cut
                                         NameCase{"", "dode_"}, NameCase{"cr_assembly", "dode_cr_assembl"},
                                         NameCase{"vply_bg", "dode_vply_bg"},
                                         NameCase{std::string(200, 'x'), "dode_xxxxxxxxxx"}));

// Whether this system lets the test process switch a thread to SCHED_RR at all.
bool RealTimeAllowed(std::string& why)
{
    bool allowed = false;
    // Tries the lowest usual priority on a throwaway thread, so a successful probe leaves no
    // real-time thread behind. The reason is written only on refusal.
    OnOwnThread([&] {
        try
        {
            vorn::SetRtThreadPriority(1);
            allowed = true;
        }
        catch (const std::logic_error& e)
        {
            why = e.what();
        }
    });
    return allowed;
}

// What was seen from inside the changed thread. The -1 defaults are no valid policy or priority,
// so a value that was never filled in fails its check.
struct Observed
{
    int result = -1;
    int policy = -1;
    int priority = -1;
    int otherThreadPolicy = -1;
    int forkedChildPolicy = -1;
};

Observed RunAtPriority(int requested)
{
    Observed seen;
    // Taken outside the lambda, because inside it gettid() would name the new thread.
    const pid_t mainThread = gettid();
    OnOwnThread([&] {
        seen.result = vorn::SetRtThreadPriority(requested);
        // Thread id 0 means the calling thread.
        seen.policy = sched_getscheduler(0);
        sched_param param{};
        sched_getparam(0, &param);
        seen.priority = param.sched_priority;
        seen.otherThreadPolicy = sched_getscheduler(mainThread);
        // A helper process started from a real-time thread must not inherit it.
        const pid_t child = fork();
        // The child answers through its exit code, 0 for normal scheduling. _exit skips exit
        // handlers and stdio flushing, which belong to the parent's test run.
        if (child == 0)
            _exit(sched_getscheduler(0) == SCHED_OTHER ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        // Death by a signal and exit code 1 both end up as -1.
        seen.forkedChildPolicy = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? SCHED_OTHER : -1;
    });
    return seen;
}

TEST(SetRtThreadPriority, RunsCallingThreadRoundRobinAtEffectivePriority)
{
    std::string why;
    if (!RealTimeAllowed(why))
        GTEST_SKIP() << "this system refuses SCHED_RR to the test process (" << why
                     << "); the refusal itself is covered by RefusedWithoutRightsLeavesSchedulingAlone";

    const int minPriority = sched_get_priority_min(SCHED_RR);
    const int maxPriority = sched_get_priority_max(SCHED_RR);
    struct Case
    {
        int requested;
        int effective;
    };
    // Requests below the policy's minimum are raised to it: with a minimum of 1, INT_MIN, -1 and 0
    // all run at 1. Values within the range are used unchanged.
    const Case cases[] = {
        {INT_MIN, minPriority},        {-1, minPriority}, {0, minPriority},
        {1, std::max(1, minPriority)}, {45, 45},          {76, 76},
        {maxPriority, maxPriority},  // the policy's maximum itself is accepted
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("requested " + std::to_string(c.requested));
        const Observed seen = RunAtPriority(c.requested);
        EXPECT_EQ(seen.result, 0);
        // The flag is expected along with the policy, since it is what returns a forked child to
        // normal scheduling.
        EXPECT_EQ(PolicyName(seen.policy), PolicyName(SCHED_RR | SCHED_RESET_ON_FORK));
        EXPECT_EQ(seen.priority, c.effective);
        EXPECT_EQ(PolicyName(seen.otherThreadPolicy), PolicyName(SCHED_OTHER)) << "only the calling thread changes";
        EXPECT_EQ(seen.forkedChildPolicy, SCHED_OTHER) << "a forked child must start with normal scheduling";
    }
}

TEST(SetRtThreadPriority, AboveMaximumThrowsNamingBothNumbers)
{
    const int maxPriority = sched_get_priority_max(SCHED_RR);
    // With a maximum of 99 these are 100, 1099 and INT_MAX: just past the limit, well past it, and
    // the largest int.
    for (int requested : {maxPriority + 1, maxPriority + 1000, INT_MAX})
    {
        std::string message;
        int policyAfter = -1;
        OnOwnThread([&] {
            try
            {
                vorn::SetRtThreadPriority(requested);
            }
            catch (const std::logic_error& e)
            {
                message = e.what();
            }
            // Read after the exception and on the same thread, to show that the rejected call left
            // the policy alone.
            policyAfter = sched_getscheduler(0);
        });
        EXPECT_EQ(message, "Priority not allowed. Requested: " + std::to_string(requested) +
                               "Max avilable: " + std::to_string(maxPriority) + ".");
        EXPECT_EQ(PolicyName(policyAfter), PolicyName(SCHED_OTHER));
    }
}

TEST(SetRtThreadPriority, RefusedWithoutRightsLeavesSchedulingAlone)
{
    const vorn::test::ChildResult child = vorn::test::RunInChild(
        [] {
            // Stays in place if the call succeeds, so a missing refusal shows up in the output.
            std::string message = "no exception";
            try
            {
                vorn::SetRtThreadPriority(10);
            }
            catch (const std::logic_error& e)
            {
                message = e.what();
            }
            return message + "|" + PolicyName(sched_getscheduler(0));
        },
        /*unprivileged=*/true);
    ASSERT_TRUE(child.ranToEnd) << child.output;
    EXPECT_EQ(child.output, std::string(std::strerror(EPERM)) + "|" + PolicyName(SCHED_OTHER));
}

int NiceOf(pid_t tid)
{
    // -1 is also a valid nice value, so only errno tells an error apart, and getpriority does not
    // clear it on success. Callers that need an earlier errno must save it before calling this.
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

TEST(SetThreadNice, RaisingChangesOnlyTheCallingThread)
{
    const pid_t mainThread = gettid();
    const int mainBefore = NiceOf(mainThread);
    int before = 0, result = 0, after = 0, mainDuring = 0;
    OnOwnThread([&] {
        before = NiceOf(gettid());
        result = vorn::SetThreadNice(3);
        after = NiceOf(gettid());
        // Read while the worker still runs with its new value, when a process-wide change would
        // show.
        mainDuring = NiceOf(mainThread);
    });
    // The kernel caps nice values at 19, so a start of 18 gives 19 and not 21.
    EXPECT_EQ(result, std::min(before + 3, 19));
    EXPECT_EQ(after, result);
    EXPECT_EQ(mainDuring, mainBefore);
}

TEST(SetThreadNice, LoweringByElevenWhenPermitted)
{
    const pid_t mainThread = gettid();
    const int mainBefore = NiceOf(mainThread);
    int before = 0, result = 0, error = 0, after = 0, mainDuring = 0;
    OnOwnThread([&] {
        before = NiceOf(gettid());
        // Starting from 10, a successful call returns -1 as well, so a refusal is recognised only
        // by -1 together with EPERM.
        errno = 0;
        result = vorn::SetThreadNice(-11);
        // Saved at once, because NiceOf on the next line resets errno.
        error = errno;
        after = NiceOf(gettid());
        mainDuring = NiceOf(mainThread);
    });
    if (result == -1 && error == EPERM)
        GTEST_SKIP() << "this process may not lower its nice value; the refusal is covered by "
                        "RefusedDecreaseReturnsMinusOneAndChangesNothing";
    // -20 is the lowest nice value: a start of 0 gives -11, a start of -15 gives -20.
    EXPECT_EQ(result, std::max(before - 11, -20));
    EXPECT_EQ(after, result);
    EXPECT_EQ(mainDuring, mainBefore) << "the host's other threads keep their nice value";
}

TEST(SetThreadNice, RefusedDecreaseReturnsMinusOneAndChangesNothing)
{
    const vorn::test::ChildResult child = vorn::test::RunInChild(
        [] {
            const int before = NiceOf(gettid());
            const int result = vorn::SetThreadNice(-11);
            const int after = NiceOf(gettid());
            // The difference is reported because the child's starting value is not fixed. It also
            // separates a refusal from a real drop from 10 to -1, which would print "-1|-11".
            return std::to_string(result) + "|" + std::to_string(after - before);
        },
        /*unprivileged=*/true);
    ASSERT_TRUE(child.ranToEnd) << child.output;
    EXPECT_EQ(child.output, "-1|0");
}

}  // namespace
