#include "framework/util/DebugPlot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <locale>
#include <string_view>

namespace {

constexpr const char* kDataFile = "debug_data.tmp";
constexpr const char* kScriptFile = "plot_script.gnu";
constexpr const char* kPlotProgram = "gnuplot";

void ReportStartFailure()
{
    std::fputs("Error: Failed to execut gnuplot.\n", stderr);
    std::fflush(stderr);
}

// Finds `program` the way a shell does: the first executable regular file of
// that name along $PATH (an empty entry meaning the current folder). Resolved
// before forking, so the child only has to call execv.
std::string FindOnPath(const std::string& program)
{
    const char* pathVariable = std::getenv("PATH");
    const std::string_view searchPath = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (true)
    {
        const std::size_t end = searchPath.find(':', start);
        const std::string_view folder = searchPath.substr(start, end == std::string_view::npos ? end : end - start);
        std::string candidate(folder.empty() ? std::string_view(".") : folder);
        candidate += '/';
        candidate += program;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos)
            return {};
        start = end + 1;
    }
}

// Starts `executable` with `argv` (null-terminated) as a grandchild that init
// adopts, so the caller neither waits for it nor leaves a zombie behind. Waits
// only until the exec has happened; returns false when it could not. The
// caller's other threads may hold locks, so the children only make
// async-signal-safe calls between fork and exec.
bool StartDetached(const char* executable, char* const argv[])
{
    int report[2];  // carries the errno of a failed start; closed by a successful exec
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0)
    {
        ::close(report[0]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            // Standard input from /dev/null as for a background shell job, no
            // signal blocked, and none of the host's descriptors but the
            // standard ones (and the report pipe, closed by the exec).
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull > 0)
            {
                ::dup2(devNull, STDIN_FILENO);
                ::close(devNull);
            }
            if (report[1] > 3)
                ::close_range(3, report[1] - 1, 0);
            ::close_range(report[1] + 1, ~0U, 0);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(executable, argv);
        }
        if (grandchild <= 0)  // the fork here, or the exec in the grandchild, failed
        {
            const int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(0);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {}
    int error = 0;
    ssize_t got;
    do
    {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    return got == 0;
}

}  // namespace

void DebugPlotter::plot(const std::vector<float>& values, const std::string& title, const std::string& xLabel,
                        const std::string& yLabel)
{
    {
        std::ofstream data(kDataFile, std::ios::out | std::ios::trunc);
        data.imbue(std::locale::classic());  // "0 0.5", whatever the host's global locale
        for (std::size_t i = 0; i < values.size(); ++i)
            data << i << ' ' << static_cast<double>(values[i]) << '\n';
    }
    {
        std::ofstream script(kScriptFile, std::ios::out | std::ios::trunc);
        script << "set title '" << title << "'\n"
               << "set xlabel '" << xLabel << "'\n"
               << "set ylabel '" << yLabel << "'\n"
               << "set grid\n"
               << "plot '" << kDataFile << "' with linespoints title 'Data'\n"
               << "pause mouse close\n";
    }

    // "gnuplot plot_script.gnu" started in the background, without a shell.
    const std::string executable = FindOnPath(kPlotProgram);
    std::string arg0 = kPlotProgram;
    std::string arg1 = kScriptFile;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    if (executable.empty() || !StartDetached(executable.c_str(), argv))
        ReportStartFailure();
}

extern "C" void plotArray(const float* values, int32_t count)
{
    // No exception may cross into the C caller.
    try
    {
        std::vector<float> copy;
        if (values != nullptr && count > 0)
            copy.assign(values, values + count);
        DebugPlotter::plot(copy, "Debug Plot", "Index", "Value");
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "Error: %s\n", e.what());
        std::fflush(stderr);
    }
}
