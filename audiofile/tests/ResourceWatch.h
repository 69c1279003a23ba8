// Liveness and memory checks for reading hostile files: a call that does
// not return within a generous watchdog ends the test program (a hang is a
// failure, never a wait), and the growth of the process's peak resident
// memory during a call is measured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vorn::test {

// Runs `body` on a helper thread; if it has not returned after `seconds`,
// prints `what` and aborts the program.
void RunWithWatchdog(const std::function<void()>& body, const std::string& what, double seconds = 60.0);

// Bytes by which the peak resident memory rose above the resident memory at
// the start of `body`, or -1 where the kernel does not let the peak be reset.
std::int64_t PeakMemoryGrowth(const std::function<void()>& body);

}  // namespace vorn::test
