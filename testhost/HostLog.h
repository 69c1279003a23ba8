// log:log for the test host: every message is kept with its level, so tests can
// look for exact texts; optionally echoed to standard error. [any thread]
#pragma once

#include <lv2/log/log.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testhost/UridMap.h"

namespace vorn::host {

enum class LogLevel
{
    Error,
    Warning,
    Note,
    Trace,
    Other
};

const char* LogLevelName(LogLevel level);

struct LogEntry
{
    LogLevel level;
    std::string text;
    bool fromAudioThread;  // logged inside run
};

class HostLog
{
public:
    explicit HostLog(UridMap& urids, bool echo = false);

    LV2_Log_Log* Feature() { return &log_; }
    std::vector<LogEntry> Entries() const;
    std::vector<std::string> Texts(LogLevel level) const;
    bool Contains(LogLevel level, const std::string& text) const;  // substring match
    // For messages a plug-in writes from another thread (its worker writes
    // what its audio thread said): waits until the log holds one, or until
    // the watchdog gives up; returns whether it came.
    bool WaitFor(LogLevel level, const std::string& text,
                 std::chrono::seconds watchdog = std::chrono::seconds(30)) const;
    bool WaitForAny(LogLevel level, std::chrono::seconds watchdog = std::chrono::seconds(30)) const;
    void Clear();
    void SetEcho(bool echo) { echo_ = echo; }

private:
    static int Printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    // `caller`: the plug-in's place, for the real-time check's report.
    int VPrintf(LV2_URID type, const char* format, va_list args, void* caller);

    LV2_URID error_, warning_, note_, trace_;
    bool echo_;
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<LogEntry> entries_;
    LV2_Log_Log log_;
};

}  // namespace vorn::host
