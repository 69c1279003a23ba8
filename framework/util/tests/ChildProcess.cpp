/*
 * Forks, runs a callback in the child and carries the returned string to the parent through a
 * pipe. Lowering privileges comes first in the child, and a non-empty string from that step is
 * sent instead of running the body. The parent reads to end of file before it reaps the child, so
 * output larger than the pipe's capacity cannot leave both waiting.
 */
#include "framework/util/tests/ChildProcess.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace vorn::test {

namespace {

void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string DropPrivileges(bool unprivileged)
{
    const rlimit none{0, 0};
    // Lowers the hard limits too, so an unprivileged process cannot raise them again.
    if (::setrlimit(RLIMIT_RTPRIO, &none) != 0 || ::setrlimit(RLIMIT_NICE, &none) != 0)
        return "setrlimit failed";
    if (unprivileged && ::geteuid() == 0)
    {
        // The uid goes last: without root, setgroups and setgid would be refused.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return "could not become nobody";
        if (::geteuid() == 0)
            return "still root";
    }
    return {};
}

}  // namespace

ChildResult RunInChild(const std::function<std::string()>& body, bool unprivileged)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {false, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid < 0)
        return {false, "fork failed"};
    if (pid == 0)
    {
        ::close(channel[0]);
        std::string output = DropPrivileges(unprivileged);
        if (output.empty())
        {
            try
            {
                output = body();
            }
            catch (const std::exception& e)
            {
                output = std::string("exception: ") + e.what();
            }
        }
        WriteAll(channel[1], output);
        ::_exit(0);
    }

    ::close(channel[1]);
    ChildResult result;
    char buffer[512];
    ssize_t n;
    // End of file arrives only because the parent has closed its own write end.
    while ((n = ::read(channel[0], buffer, sizeof buffer)) != 0)
    {
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {}
    // A caught exception or failed setup also exits with 0; only the output tells them apart.
    result.ranToEnd = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

}  // namespace vorn::test
