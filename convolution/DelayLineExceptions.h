// The exceptions of the convolution engine's queues. A closed queue ends the
// engine's threads quietly; a position or space error is reported by the
// thread that meets it.
#pragma once

#include <stdexcept>
#include <string>

namespace QmNumerics {

// Thrown to any thread that uses, or waits on, a queue after it was closed.
class DelayLineClosedException : public std::logic_error
{
public:
    DelayLineClosedException() : std::logic_error("Closed.") {}
};

// A read outside the data a queue holds ("AudioThreadToBackgroundQueue
// underrun.", "Read range not valid.") or a write into a full one ("Write
// sync lost.").
class DelayLineSynchException : public std::logic_error
{
public:
    explicit DelayLineSynchException(const std::string& message) : std::logic_error(message) {}
};

}  // namespace QmNumerics
