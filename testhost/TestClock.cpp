/*
 * Holds a steady and a wall time that advance together, read through a record whose callback finds
 * this object by its handle.
 */
#include "testhost/TestClock.h"

namespace vorn::host {

TestClock::TestClock()
    : steady_(1'000'000'000),  // one second after an arbitrary start
      wall_(1'767'225'600'000'000'000)
{  // 2026-01-01T00:00:00Z
    record_.handle = this;
    record_.now = [](void* h, int kind) { return static_cast<TestClock*>(h)->Now(kind); };
}

void TestClock::Advance(std::int64_t nanoseconds)
{
    steady_ += nanoseconds;
    wall_ += nanoseconds;
}

// 256 frames at 48000 Hz add 5333333 ns, the fraction dropped on each call.
void TestClock::AdvanceFrames(std::uint32_t frames, double sampleRate)
{
    if (sampleRate > 0)
        Advance(static_cast<std::int64_t>(frames * 1e9 / sampleRate));
}

std::int64_t TestClock::Now(int kind) const
{
    return kind == ext::kWallClock ? wall_.load() : steady_.load();
}

}  // namespace vorn::host
