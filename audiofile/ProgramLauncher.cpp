#include "audiofile/ProgramLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "audiofile/ExternalPrograms.h"

namespace vorn {

namespace {

constexpr int kStopPolls = 20;          // checks after SIGINT, one per millisecond
constexpr long kStopPollNs = 1000000L;  // 1 ms

// Everything below until StartProgram runs in the forked child of a
// multi-threaded process: async-signal-safe calls only, no allocation, no
// strerror, no exit handlers.

void WriteText(int fd, const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    while (length > 0)
    {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void ChildFails(const char* message)
{
    WriteText(2, message);
    WriteText(2, "\n");
    ::_exit(1);
}

int OpenDevNull(int flags)
{
    const int fd = ::open("/dev/null", flags);
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD, 3);
    ::close(fd);
    return moved;
}

void ResetSignals()
{
    struct sigaction defaults;
    std::memset(&defaults, 0, sizeof defaults);
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaults, nullptr);  // refused for SIGKILL, SIGSTOP and the C library's own
}

void CloseDescriptorsFrom3Except(int keep)
{
    if (keep < 3)
    {
        if (::close_range(3, ~0U, 0) == 0)
            return;
    }
    else if ((keep == 3 || ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0) &&
             ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0)
    {
        return;
    }
    // A kernel without close_range: one close per possible descriptor.
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < limit; ++fd)
        if (fd != keep)
            ::close(static_cast<int>(fd));
}

// The host process's nice value (its main thread's), read before the fork;
// nothing when it cannot be read.
std::optional<int> HostNice()
{
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (errno != 0)
        return std::nullopt;
    return value;
}

[[noreturn]] void RunChild(const char* program, char* const argv[], ChildOutput output, std::optional<int> hostNice)
{
    ResetSignals();
    // A child inherits the nice value of the thread that forked it: the file
    // engine's background thread runs above normal priority, which a decoder
    // or a conversion must not take over from it. Back to the host's (always
    // permitted from a raised priority; from a lowered one only with the
    // privilege, and then the child stays as low as its parent thread).
    if (hostNice)
        ::setpriority(PRIO_PROCESS, 0, *hostNice);

    const int nullForErrors = OpenDevNull(O_WRONLY);
    const int nullForInput = OpenDevNull(O_RDONLY);
    const int nullForOutput = OpenDevNull(O_WRONLY);
    if (nullForInput < 0 || nullForOutput < 0)
        ChildFails("Failed to open /dev/null.");
    if (::dup2(nullForInput, 0) < 0)
        ChildFails("Failed to dup2 /dev/null to stdin.");
    if (::dup2(output.asStdout ? output.fd : nullForOutput, 1) < 0)
        ChildFails("Failed to dup2 /dev/null to stdout.");
    if (::dup2(output.asStdout && output.errorsToo ? output.fd : nullForErrors, 2) < 0)
        ChildFails("Failed to dup2 /dev/null to stderr.");

    const int keep = output.asStdout ? -1 : output.fd;
    CloseDescriptorsFrom3Except(keep);
    if (keep >= 0)
        ::fcntl(keep, F_SETFD, 0);  // made close-on-exec by the parent

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::execv(program, argv);
    WriteText(2, "execv failed.\n");
    WriteText(2, program);
    ::_exit(1);
}

void CloseDescriptorsFrom3ExceptTwo(int a, int b)
{
    const int low = std::min(a, b);
    const int high = std::max(a, b);
    if (low < 3 || low == high)
    {
        CloseDescriptorsFrom3Except(high);
        return;
    }
    const auto first = static_cast<unsigned>(low);
    const auto second = static_cast<unsigned>(high);
    if ((low == 3 || ::close_range(3, first - 1, 0) == 0) &&
        (second == first + 1 || ::close_range(first + 1, second - 1, 0) == 0) && ::close_range(second + 1, ~0U, 0) == 0)
        return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < limit; ++fd)
        if (fd != low && fd != high)
            ::close(static_cast<int>(fd));
}

[[noreturn]] void RunWatcher(const char* program, char* const argv[], ChildOutput output, int statusFd,
                             std::optional<int> hostNice)
{
    ResetSignals();  // SIGCHLD among them: this process waits for its own child
    CloseDescriptorsFrom3ExceptTwo(output.fd, statusFd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
        RunChild(program, argv, output, hostNice);
    ::close(output.fd);  // the reader's end of file is the program's
    if (pid < 0)
        ::_exit(1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            ::_exit(1);
    }
    const char* bytes = reinterpret_cast<const char*>(&status);
    std::size_t left = sizeof status;
    while (left > 0)
    {
        const ssize_t n = ::write(statusFd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(1);
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

// True when the process has ended and is reaped, or is no child of ours.
bool HasEnded(pid_t pid)
{
    for (;;)
    {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0)
            return info.si_pid == pid;
        if (errno != EINTR)
            return errno == ECHILD;
    }
}

}  // namespace

std::string ExternalFileArgument(const std::filesystem::path& file)
{
    return "file:" + file.native();
}

void RequireRegularFile(const std::filesystem::path& file)
{
    struct stat info;
    if (::stat(file.c_str(), &info) != 0)
        throw std::runtime_error("File not found: " + file.native());
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error("Not a regular file: " + file.native());
}

int MoveAboveStandardDescriptors(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

pid_t StartProgram(const char* program, char* const argv[], ChildOutput output)
{
    const std::optional<int> hostNice = HostNice();
    const pid_t pid = external::ForkProcess();
    if (pid == 0)
        RunChild(program, argv, output, hostNice);
    return pid;
}

pid_t StartWatchedProgram(const char* program, char* const argv[], ChildOutput output, int statusFd)
{
    const std::optional<int> hostNice = HostNice();
    const pid_t pid = external::ForkProcess();
    if (pid == 0)
        RunWatcher(program, argv, output, statusFd, hostNice);
    return pid;
}

std::optional<int> ReadWatchedStatus(pid_t watcher, int statusFd)
{
    int status = 0;
    std::size_t got = 0;
    for (;;)
    {
        char chunk[sizeof status];
        const ssize_t n = ::read(statusFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const std::size_t take = std::min(static_cast<std::size_t>(n), sizeof status - got);
        std::memcpy(reinterpret_cast<char*>(&status) + got, chunk, take);
        got += take;
    }
    ::close(statusFd);
    WaitForProgram(watcher);  // fails harmlessly where the host reaped it already
    if (got != sizeof status)
        return std::nullopt;
    return status;
}

void StopProgram(pid_t pid)
{
    ::kill(pid, SIGINT);
    for (int poll = 0; poll <= kStopPolls; ++poll)
    {
        if (HasEnded(pid))
            return;
        if (poll < kStopPolls)
        {
            timespec pause{0, kStopPollNs};
            while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
            {}
        }
    }
    ::kill(pid, SIGKILL);
    WaitForProgram(pid);
}

std::optional<int> WaitForProgram(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            return std::nullopt;
    }
    return status;
}

}  // namespace vorn
