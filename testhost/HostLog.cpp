/*
 * Receives a plug-in's messages through the LV2 log feature and keeps them as entries. Both entry
 * points, printf and vprintf, meet in VPrintf, which finds the level by comparing the message's
 * URID with the four mapped in the constructor, stores the entry under the mutex and wakes waiting
 * tests. The readers scan from the oldest entry under the same mutex, so a message stays visible
 * until Clear.
 */
#include "testhost/HostLog.h"

#include <cstdarg>
#include <cstdio>

#include "testhost/RtCheck.h"

namespace vorn::host {

const char* LogLevelName(LogLevel level)
{
    switch (level)
    {
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warning";
    case LogLevel::Note: return "note";
    case LogLevel::Trace: return "trace";
    case LogLevel::Other: break;
    }
    return "other";
}

HostLog::HostLog(UridMap& urids, bool echo)
    : error_(urids.Map(LV2_LOG__Error)), warning_(urids.Map(LV2_LOG__Warning)), note_(urids.Map(LV2_LOG__Note)),
      trace_(urids.Map(LV2_LOG__Trace)), echo_(echo)
{
    // The handle is the object's own address, so the log must stay where it was built.
    log_.handle = this;
    log_.printf = &Printf;
    log_.vprintf = [](LV2_Log_Handle h, LV2_URID type, const char* fmt, va_list ap) {
        return static_cast<HostLog*>(h)->VPrintf(type, fmt, ap, __builtin_return_address(0));
    };
}

int HostLog::Printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The return address is taken here, in the function the plug-in called; taken inside VPrintf
    // it would point back into this one.
    const int n = static_cast<HostLog*>(handle)->VPrintf(type, format, ap, __builtin_return_address(0));
    va_end(ap);
    return n;
}

int HostLog::VPrintf(LV2_URID type, const char* format, va_list args, void* caller)
{
    // Only log:Trace may come from a real-time context; any other message
    // there is the plug-in's fault. What the log does itself is not.
    const bool audio = rt::InAudio();
    if (audio && type != trace_)
        rt::Note(rt::Kind::Log, "log:vprintf", caller);
    rt::HostSection hostWork;
    char buffer[2048];
    // A longer message is cut to 2047 characters and a terminator, but n is the full length that
    // vsnprintf reports, and that is what the plug-in gets back.
    const int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    LogLevel level = type == error_     ? LogLevel::Error
                     : type == warning_ ? LogLevel::Warning
                     : type == note_    ? LogLevel::Note
                     : type == trace_   ? LogLevel::Trace
                                        : LogLevel::Other;
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(LogEntry{level, buffer, audio});
        if (echo_)
            std::fprintf(stderr, "[%s] %s", LogLevelName(level), buffer);
    }
    // Signalled after the lock is released, so a woken waiter can take it at once.
    added_.notify_all();
    return n;
}

std::vector<LogEntry> HostLog::Entries() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> HostLog::Texts(LogLevel level) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& e : entries_)
        if (e.level == level)
            out.push_back(e.text);
    return out;
}

bool HostLog::Contains(LogLevel level, const std::string& text) const
{
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
        if (e.level == level && e.text.find(text) != std::string::npos)
            return true;
    return false;
}

bool HostLog::WaitFor(LogLevel level, const std::string& text, std::chrono::seconds watchdog) const
{
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping and after each wake, so a message already logged
    // returns true at once. Call Clear first to wait for a new one.
    return added_.wait_for(lock, watchdog, [&] {
        for (auto& e : entries_)
            if (e.level == level && e.text.find(text) != std::string::npos)
                return true;
        return false;
    });
}

bool HostLog::WaitForAny(LogLevel level, std::chrono::seconds watchdog) const
{
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, watchdog, [&] {
        for (auto& e : entries_)
            if (e.level == level)
                return true;
        return false;
    });
}

void HostLog::Clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace vorn::host
