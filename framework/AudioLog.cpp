/*
 * Each message passes two gates on the audio thread: Admit limits its cause by time, then Push
 * needs a free ring slot before it formats the text. A refusal at either gate is counted and
 * returned as the outcome.
 */
#include "framework/AudioLog.h"

#include <cstdio>

namespace plexa::lv2_plugin {

AudioLog::Outcome AudioLog::Admit(const char* format, std::uint64_t now, std::uint64_t framesPerSecond)
{
    Cause* vacant = nullptr;
    for (Cause& cause : causes_)
    {
        // Causes are compared by pointer, so equal text at another address is another cause.
        if (cause.format == format)
        {
            // At 48000 frames per second, a cause passed at 1000 repeats through 48999 and passes
            // at 49000; repeats leave last unchanged.
            if (now - cause.last < framesPerSecond)
            {
                repeated_.fetch_add(1, std::memory_order_relaxed);
                return Outcome::Repeated;
            }
            cause.last = now;
            return Outcome::Queued;
        }
        if (cause.format == nullptr && vacant == nullptr)
            vacant = &cause;
    }
    if (vacant == nullptr)
    {
        // More causes than the table holds: forget those quiet for a second.
        for (Cause& cause : causes_)
        {
            if (now - cause.last >= framesPerSecond)
            {
                vacant = &cause;
                break;
            }
        }
    }
    if (vacant == nullptr)
    {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return Outcome::Dropped;
    }
    vacant->format = format;
    vacant->last = now;
    return Outcome::Queued;
}

AudioLog::Outcome AudioLog::Push(int level, const char* format, va_list args, std::uint64_t now,
                                 std::uint64_t framesPerSecond)
{
    const Outcome admitted = Admit(format, now, framesPerSecond);
    if (admitted != Outcome::Queued)
        return admitted;
    const std::uint32_t head = head_.load(std::memory_order_relaxed);
    // Unsigned subtraction survives index wraparound: head 2 and tail 4294967290 give 8 held.
    if (head - tail_.load(std::memory_order_acquire) >= kSlots)
    {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return Outcome::Dropped;
    }
    Slot& slot = slots_[head % kSlots];
    slot.level = level;
    std::vsnprintf(slot.text, sizeof slot.text, format, args);
    // Release ordering makes the finished slot visible to a drainer that acquires this head.
    head_.store(head + 1, std::memory_order_release);
    return Outcome::Queued;
}

}  // namespace plexa::lv2_plugin
