// Programs started from a thread whose priority differs from the host's (the
// file engine's background thread runs raised) start at the host process's
// nice value, read from /proc/<pid>/stat once the program runs.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "audiofile/ProgramLauncher.h"

namespace vorn {
namespace {

struct ProcStat
{
    std::string command;
    int nice = 0;
};

std::optional<ProcStat> ReadStat(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return std::nullopt;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return std::nullopt;
    ProcStat stat;
    stat.command = text.substr(open + 1, close - open - 1);
    // After the command: state (3), then fields 4 to 19; the nice value is field 19.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int n = 3; n <= 19 && rest >> field; ++n)
        if (n == 19)
            stat.nice = std::stoi(field);
    return stat;
}

// The nice value of a program started from a thread that first changed its own by `increment`.
std::optional<int> ChildNice(int increment, int& threadNice)
{
    pid_t pid = -1;
    std::thread starter([&] {
        if (::nice(increment) == -1)  // per thread on Linux; a refusal shows in threadNice
        {}
        threadNice = ::getpriority(PRIO_PROCESS, 0);
        static const char* const argv[] = {"/bin/sleep", "30", nullptr};
        pid = StartProgram(argv[0], const_cast<char* const*>(argv), ChildOutput{});
    });
    starter.join();
    if (pid <= 0)
        return std::nullopt;
    // Once the program runs (the stat names it), its nice value is the one it keeps.
    std::optional<ProcStat> stat;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!(stat = ReadStat(pid)) || stat->command != "sleep") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    StopProgram(pid);
    if (!stat || stat->command != "sleep")
        return std::nullopt;
    return stat->nice;
}

// Whether this process may bring a nice value down to `target`.
bool MayLowerNiceTo(int target)
{
    rlimit limit{};
    return ::geteuid() == 0 ||
           (::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur >= static_cast<rlim_t>(20 - target));
}

TEST(ProgramLauncher, ChildrenStartAtTheHostsNiceValue)
{
    errno = 0;
    const int host = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    ASSERT_EQ(errno, 0);
    // +5 needs no privilege for the thread; the child's return to the host's
    // value does. -11 is the background thread's own (privileged) setting.
    for (int increment : {5, -11})
    {
        SCOPED_TRACE(increment);
        if (!MayLowerNiceTo(std::min(host, host + increment)))
        {
            std::printf("skipped %+d: this process may not lower a nice value\n", increment);
            continue;
        }
        int threadNice = 0;
        const std::optional<int> child = ChildNice(increment, threadNice);
        ASSERT_TRUE(child.has_value()) << "the program did not start";
        EXPECT_EQ(threadNice, host + increment);
        EXPECT_EQ(*child, host);
    }
}

}  // namespace
}  // namespace vorn
