// Liveness checks for threaded tests: an action that must return (a close
// that wakes a waiter, a join) runs under a generous watchdog that ends the
// test program with a message instead of letting it hang. Nothing here
// measures time; the limit only tells a hang from a slow machine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vorn::test {

inline constexpr std::chrono::seconds kWatchdogLimit{10};

template <typename Action>
void WithinWatchdog(const char* what, Action&& action)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finished.wait_for(lock, kWatchdogLimit, [&] { return done; }))
        {
            std::fprintf(stderr, "watchdog: %s did not return within %lld s\n", what,
                         static_cast<long long>(kWatchdogLimit.count()));
            std::_Exit(1);
        }
    });
    const auto stop = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        finished.notify_all();
        watchdog.join();
    };
    try
    {
        action();
    }
    catch (...)
    {
        stop();
        throw;
    }
    stop();
}

}  // namespace vorn::test
