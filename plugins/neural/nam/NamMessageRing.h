// A fixed ring of small messages between exactly one writing and one reading
// thread, with no lock and no system call on either side: the writer fills a
// slot and then publishes it by advancing its index (release), the reader
// looks (acquire) and frees the slot by advancing its own. A full ring refuses
// the message; neither side ever waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::nam_impl {

template <typename T>
class MessageRing
{
public:
    // [instantiation, neither side running] Room for `capacity` messages.
    void Reset(std::size_t capacity)
    {
        slots_.assign(capacity + 1, T{});
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
    }

    // [writer] Messages the ring can still take.
    std::size_t Room() const
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        return slots_.size() - 1 - (head + slots_.size() - tail) % slots_.size();
    }

    // [writer] False, leaving the ring as it was, when it is full.
    bool Push(const T& message)
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t next = head + 1 == slots_.size() ? 0 : head + 1;
        if (slots_.empty() || next == tail_.load(std::memory_order_acquire))
            return false;
        slots_[head] = message;
        head_.store(next, std::memory_order_release);
        return true;
    }

    // [reader] The oldest message, or null; valid until Pop.
    const T* Peek() const
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire))
            return nullptr;
        return &slots_[tail];
    }

    // [reader] Frees the message Peek gave.
    void Pop()
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        tail_.store(tail + 1 == slots_.size() ? 0 : tail + 1, std::memory_order_release);
    }

private:
    std::vector<T> slots_;
    std::atomic<std::size_t> head_{0};  // next slot the writer fills
    std::atomic<std::size_t> tail_{0};  // next slot the reader takes
};

}  // namespace vorn::nam_impl
