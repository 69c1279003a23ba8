// Attributes a background thread sets on itself at the start of its body:
// its name, real-time round-robin scheduling, or its nice value. Each call acts
// on the calling thread only and keeps no state; none belongs on the audio thread.
#pragma once

#include <string>

namespace vorn {

// Names the calling thread "dode_" + name, cut to the 15 characters the kernel
// keeps (so at most the first 10 characters of `name` survive).
void SetThreadName(const std::string& name);

// Moves the calling thread to SCHED_RR at `priority`, raised to the policy's
// minimum when below it. Threads it forks start with normal scheduling again.
// Returns 0; throws std::logic_error when the priority is above the policy's
// maximum or the system refuses (the message is then the system's error text).
int SetRtThreadPriority(int priority);

// The warning for a thread that SetRtThreadPriority could not raise, with the
// system's reason (`what`): where to read how to allow real-time priority.
std::string RtPriorityRefusedWarning(const char* what);

// Adds `increment` to the calling thread's nice value and returns what nice()
// returns: the new value, or -1 when refused.
int SetThreadNice(int increment);

}  // namespace vorn
