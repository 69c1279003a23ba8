// Runs a step of a test in a forked child process, optionally as an
// unprivileged user, and brings back the text it produces. Used for the paths
// that only occur without privileges: tests that need them arrange them here
// whether the suite runs as root or not.
#pragma once

#include <functional>
#include <string>

namespace vorn::test {

struct ChildResult
{
    bool ranToEnd = false;  // the child finished the body and exited normally
    std::string output;     // what the body returned, or "exception: <what>"
};

// Forks; the child sets its real-time priority and nice limits to 0 and, when
// `unprivileged` and running as root, becomes the user and group nobody
// (65534) before calling `body`. The calling process must have no other
// threads running.
ChildResult RunInChild(const std::function<std::string()>& body, bool unprivileged);

// The uid the unprivileged child runs as.
inline constexpr unsigned kNobody = 65534;

}  // namespace vorn::test
