// Liveness checks for threaded tests: an action that must return (a close
// that wakes a waiter, a join) runs under a generous watchdog that ends the
// test program with a message instead of letting it hang. Nothing here
// measures time; the limit only tells a hang from a slow machine.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// For long threaded runs whose total time depends on the machine's load: ends
// the program when `progress` has not moved for kWatchdogLimit.
class ProgressWatchdog
{
public:
    ProgressWatchdog(const char* what, const std::atomic<uint64_t>& progress)
        : thread_([this, what, &progress] {
              std::unique_lock<std::mutex> lock(mutex_);
              uint64_t last = progress.load();
              auto lastChange = std::chrono::steady_clock::now();
              while (!finished_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; }))
              {
                  const uint64_t now = progress.load();
                  if (now != last)
                  {
                      last = now;
                      lastChange = std::chrono::steady_clock::now();
                  }
                  else if (std::chrono::steady_clock::now() - lastChange > kWatchdogLimit)
                  {
                      std::fprintf(stderr, "watchdog: %s made no progress for %lld s (stuck at %llu)\n", what,
                                   static_cast<long long>(kWatchdogLimit.count()),
                                   static_cast<unsigned long long>(now));
                      std::_Exit(1);
                  }
              }
          })
    {}
    ~ProgressWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        finished_.notify_all();
        thread_.join();
    }
    ProgressWatchdog(const ProgressWatchdog&) = delete;
    ProgressWatchdog& operator=(const ProgressWatchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace vorn::test
