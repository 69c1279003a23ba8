// What the sections of the file engine's audio-thread side
// (Lv2AudioFileProcessor*.cpp) share: messages, buffer sizes and small tests.
#pragma once

#include <cerrno>
#include <cstddef>
#include <ctime>

#include "audiofile/Lv2AudioFileProcessor.h"

namespace vorn::file_processor {

inline constexpr std::size_t kReservedLoopJson = 2048;
inline constexpr std::size_t kInitialPoolBuffers = 6;
inline constexpr long kDeactivatePollNs = 20000000L;  // 20 ms

inline constexpr const char* kFilenameTooLong = "Filename too long.";
inline constexpr const char* kCommandTooLarge = "Command size exceeds structure size";
inline constexpr const char* kLoopRefused =
    "Warning: the file's loop settings cannot be played on it (not finite, negative or past its end); "
    "it plays without the loop.";

inline bool IsCueing(ProcessorState s)
{
    return s == ProcessorState::CuePlaying || s == ProcessorState::CuePausing || s == ProcessorState::Playing;
}

inline void SleepResuming(long ns)
{
    timespec pause{0, ns};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
    {}
}

}  // namespace vorn::file_processor
