#include "framework/util/ThreadUtil.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "framework/Uris.h"

namespace vorn {

namespace {

constexpr const char* kThreadNamePrefix = "dode_";
// The kernel's limit for a thread name, without the terminating zero.
constexpr std::size_t kMaxThreadNameLength = 15;

// The system's text for an error number; strerror itself is not thread-safe.
std::string ErrorText(int error)
{
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

void SetThreadName(const std::string& name)
{
    std::string full = kThreadNamePrefix + name;
    if (full.size() > kMaxThreadNameLength)
        full.resize(kMaxThreadNameLength);
    // Never too long after the cut, so the only failures left are ones a
    // thread name is not worth reporting.
    (void)pthread_setname_np(pthread_self(), full.c_str());
}

int SetRtThreadPriority(int priority)
{
    const int minPriority = sched_get_priority_min(SCHED_RR);
    const int maxPriority = sched_get_priority_max(SCHED_RR);
    const int effective = std::max(priority, minPriority);
    if (effective > maxPriority)
    {
        throw std::logic_error("Priority not allowed. Requested: " + std::to_string(effective) +
                               "Max avilable: " + std::to_string(maxPriority) + ".");
    }

    sched_param param{};
    param.sched_priority = effective;
    // Process id 0 is the calling thread on Linux. Reset-on-fork keeps helper
    // processes started from this thread off the real-time policy.
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0)
        throw std::logic_error(ErrorText(errno));
    return 0;
}

int SetThreadNice(int increment)
{
    // On Linux the nice value is per thread, so the host's other threads keep theirs.
    return nice(increment);
}

std::string RtPriorityRefusedWarning(const char* what)
{
    return std::string("Unable to set realtime thread priority. See ") + uris::kRtThreadPriorityHelp +
           " for further instructions. (" + what + ")";
}

}  // namespace vorn
