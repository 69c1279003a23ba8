// Log messages said on the audio thread, held until a thread that may block
// writes them: the host's log may lock or allocate and standard output may
// block, so run never calls either.
//
// Push formats the message into one of a fixed number of slots of a
// single-writer ring, without locking or allocating; a full ring drops the
// message and counts it. Each cause (the format text) passes at most once per
// second of audio; the repeats are counted. Drain hands the held messages,
// oldest first, to a writer on another thread, and says once how many were
// dropped since it last did.
//
// Threads: Push [audio] (one writer: every real-time callback of an instance
// runs on one thread at a time); Drain [any non-audio thread], one at a time
// (a try-lock: a second drainer leaves the work to the first).
#pragma once

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace plexa::lv2_plugin {

class AudioLog
{
public:
    static constexpr std::size_t kSlots = 16;
    static constexpr std::size_t kTextBytes = 256;
    static constexpr std::size_t kCauses = 32;

    enum class Outcome
    {
        Queued,
        Repeated,  // the same cause less than a second ago
        Dropped,   // the ring was full, or too many causes at once
    };

    // [audio] `now` and `framesPerSecond` in frames of audio run so far.
    Outcome Push(int level, const char* format, va_list args, std::uint64_t now, std::uint64_t framesPerSecond);

    // [non-audio] Calls write(level, text) for each held message; returns how
    // many. After them, when messages were dropped since the last report,
    // write(dropLevel, "N log messages ... were dropped").
    template <class Write>
    std::size_t Drain(int dropLevel, Write&& write);

    bool Pending() const noexcept
    {
        return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_relaxed);
    }
    std::uint64_t DroppedCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    std::uint64_t RepeatedCount() const noexcept { return repeated_.load(std::memory_order_relaxed); }

private:
    struct Slot
    {
        int level = 0;
        char text[kTextBytes] = {};
    };
    struct Cause
    {
        const char* format = nullptr;
        std::uint64_t last = 0;
    };

    // [audio] Whether `format` may pass at `now` (Queued); a repeat or a drop is counted.
    Outcome Admit(const char* format, std::uint64_t now, std::uint64_t framesPerSecond);

    std::array<Slot, kSlots> slots_;
    std::atomic<std::uint32_t> head_{0};   // written by the audio thread
    std::atomic<std::uint32_t> tail_{0};   // written by the drainer
    std::array<Cause, kCauses> causes_{};  // the audio thread's own
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> repeated_{0};
    std::uint64_t droppedReported_ = 0;  // the drainer's own
    std::mutex drainMutex_;
};

template <class Write>
std::size_t AudioLog::Drain(int dropLevel, Write&& write)
{
    std::unique_lock<std::mutex> lock(drainMutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return 0;
    std::size_t n = 0;
    std::uint32_t tail = tail_.load(std::memory_order_relaxed);
    while (tail != head_.load(std::memory_order_acquire))
    {
        const Slot& slot = slots_[tail % kSlots];
        write(slot.level, static_cast<const char*>(slot.text));
        ++tail;
        tail_.store(tail, std::memory_order_release);
        ++n;
    }
    const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped != droppedReported_)
    {
        char text[96];
        std::snprintf(text, sizeof text, "%llu log messages from the audio thread were dropped.\n",
                      static_cast<unsigned long long>(dropped - droppedReported_));
        droppedReported_ = dropped;
        write(dropLevel, static_cast<const char*>(text));
    }
    return n;
}

}  // namespace plexa::lv2_plugin
