// Wall-clock milliseconds since the epoch, for rate-limiting user-interface
// notifications (it can jump when the system clock is set), and steady
// nanoseconds for measuring intervals. [any]
//
// In the seam build (the test-only twin vorn_time_seams, see cmake/Vornkit.cmake)
// both read the clock a seams::ClockScope names on this thread: the framework
// opens one around every call into a plug-in instance whose host offered its
// test clock, so plug-ins in build/lv2-seams run on the host's time.
#pragma once

#include <cstdint>

namespace vorn {

std::uint64_t timeMs();
std::int64_t steadyTimeNs();

}  // namespace vorn

#ifdef VORN_SEAMS
namespace vorn::seams {

// A clock in nanoseconds: now(handle, 0) steady, now(handle, 1) wall (the
// layout of vorn::ext::TestClock).
struct Clock
{
    void* handle = nullptr;
    std::int64_t (*now)(void* handle, int kind) = nullptr;
};

// While it lives, timeMs() and steadyTimeNs() on this thread read `clock`
// (the system's clocks when it is null or has no `now`); scopes nest.
class ClockScope
{
public:
    explicit ClockScope(const Clock* clock);
    ~ClockScope();
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;

private:
    const Clock* previous_;
};

}  // namespace vorn::seams
#endif
