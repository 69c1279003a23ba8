/*
 * Reads wall time in milliseconds and monotonic time in nanoseconds from the system, unless a seam
 * build has a clock set on the calling thread.
 */
#include "dsp/TimeMs.h"

#include <ctime>

namespace vorn {

#ifdef VORN_SEAMS
namespace seams {
namespace {
thread_local const Clock* tClock = nullptr;

const Clock* Current()
{
    // A clock without a now function counts as none, so callers can invoke now unchecked.
    return tClock && tClock->now ? tClock : nullptr;
}
}  // namespace

ClockScope::ClockScope(const Clock* clock) : previous_(tClock)
{
    tClock = clock;
}

ClockScope::~ClockScope()
{
    // Putting back the saved pointer makes nesting work, provided scopes end in reverse order on
    // the thread that opened them.
    tClock = previous_;
}
}  // namespace seams
#endif

std::uint64_t timeMs()
{
#ifdef VORN_SEAMS
    if (const seams::Clock* clock = seams::Current())
        return static_cast<std::uint64_t>(clock->now(clock->handle, 1) / 1000000);
#endif
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);
    // Seconds are widened before multiplying, so a narrow time_t cannot overflow; 2 s and
    // 345678901 ns give 2345.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::int64_t steadyTimeNs()
{
#ifdef VORN_SEAMS
    if (const seams::Clock* clock = seams::Current())
        return clock->now(clock->handle, 0);
#endif
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace vorn
