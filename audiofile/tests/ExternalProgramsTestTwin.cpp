// The test twin's replacement for ExternalPrograms.cpp (see ProgramSeam.h).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "audiofile/ExternalPrograms.h"
#include "audiofile/tests/ProgramSeam.h"

namespace {

constexpr const char* kRealFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kRealFfprobe = "/usr/bin/ffprobe";

// An unset variable becomes an empty string, since building a std::string from null is undefined.
// Both calls run during static initialisation, so the variables must be set before the process
// starts.
std::string InitialProgram(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr ? value : "";
}

std::mutex seamMutex;
std::string ffmpegOverride = InitialProgram("VORN_SEAM_FFMPEG");
std::string ffprobeOverride = InitialProgram("VORN_SEAM_FFPROBE");
std::atomic<int> pipesToFail{0};
std::atomic<int> forksToFail{0};
std::atomic<int> forks{0};

// Takes one injected failure if some are left. A failed exchange reloads left, so the loop tests
// the fresh value and the counter stays at zero or above: with 1 left and two callers, one gets
// true and the other sees 0.
bool TakeOne(std::atomic<int>& counter)
{
    int left = counter.load();
    while (left > 0)
        if (counter.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

}  // namespace

namespace vorn::external {

const char* FfmpegProgram()
{
    std::lock_guard<std::mutex> lock(seamMutex);
    // The pointer outlives the lock and points into the override itself, so it holds only until
    // the program is next set.
    return ffmpegOverride.empty() ? kRealFfmpeg : ffmpegOverride.c_str();
}

const char* FfprobeProgram()
{
    std::lock_guard<std::mutex> lock(seamMutex);
    return ffprobeOverride.empty() ? kRealFfprobe : ffprobeOverride.c_str();
}

int CreatePipe(int ends[2])
{
    if (TakeOne(pipesToFail))
    {
        errno = EMFILE;
        return -1;
    }
    return ::pipe2(ends, O_CLOEXEC);
}

pid_t ForkProcess()
{
    if (TakeOne(forksToFail))
    {
        errno = EAGAIN;
        return -1;
    }
    const pid_t pid = ::fork();
    // Only the parent of a successful fork counts. The child sees 0, and real or injected failures
    // leave the count unchanged.
    if (pid > 0)
        ++forks;
    return pid;
}

}  // namespace vorn::external

namespace vorn::test {

void SetFfmpegProgram(const std::string& path)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    ffmpegOverride = path;
}

void SetFfprobeProgram(const std::string& path)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    ffprobeOverride = path;
}

void FailNextPipes(int count)
{
    pipesToFail = count;
}

void FailNextForks(int count)
{
    forksToFail = count;
}

int ForkCount()
{
    return forks.load();
}

ProgramSeamReset::~ProgramSeamReset()
{
    SetFfmpegProgram("");
    SetFfprobeProgram("");
    FailNextPipes(0);
    FailNextForks(0);
}

}  // namespace vorn::test
