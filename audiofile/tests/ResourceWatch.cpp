/*
 * Runs a test body under a time limit, or measures its memory peak through the kernel's
 * per-process files under /proc/self.
 */
#include "audiofile/tests/ResourceWatch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace vorn::test {

void RunWithWatchdog(const std::function<void()>& body, const std::string& what, double seconds)
{
    // The task stores an exception from `body` in the future, so it cannot end the program from
    // the worker thread.
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready)
    {
        std::fprintf(stderr, "watchdog: %s did not finish within %.0f s\n", what.c_str(), seconds);
        std::fflush(stderr);
        // A stuck thread cannot be stopped from outside, and join() would wait for it forever.
        std::abort();
    }
    worker.join();
    done.get();  // passes on what `body` threw
}

namespace {

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"), -1 if absent.
std::int64_t StatusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        // The kernel reports kB: "VmRSS: 1234 kB" gives 1234 * 1024 = 1263616.
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1)) * 1024;
    }
    return -1;
}

bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 sets VmHWM back to the current resident size; the flush brings a refusal into the
    // stream state.
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

}  // namespace

std::int64_t PeakMemoryGrowth(const std::function<void()>& body)
{
    if (!ResetPeak())
    {
        // The body still runs when its growth cannot be measured.
        body();
        return -1;
    }
    const std::int64_t before = StatusBytes("VmRSS");
    body();
    const std::int64_t peak = StatusBytes("VmHWM");
    if (before < 0 || peak < 0)
        return -1;
    return peak - before;
}

}  // namespace vorn::test
