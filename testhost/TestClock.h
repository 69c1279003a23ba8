// The host clock offered to test builds of the plug-ins (vorn::ext::TestClock):
// it stands still unless the host advances it by the audio it runs or the test
// advances it by hand, so wall-clock deadlines can be tested without waiting.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/HostExtensions.h"

namespace vorn::host {

class TestClock
{
public:
    TestClock();
    ext::TestClock* Feature() { return &record_; }

    void Advance(std::int64_t nanoseconds);
    void AdvanceFrames(std::uint32_t frames, double sampleRate);
    std::int64_t Now(int kind) const;

private:
    ext::TestClock record_;
    std::atomic<std::int64_t> steady_;
    std::atomic<std::int64_t> wall_;
};

}  // namespace vorn::host
