// A single-producer, single-consumer ring of size-prefixed messages, fixed in
// size at construction: writing and reading never allocate or lock, so the
// audio thread can use either end.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorn::host {

class MessageRing
{
public:
    explicit MessageRing(std::uint32_t capacity) : buffer_(capacity) {}

    // False when the message does not fit in the free space.
    bool Write(std::uint32_t size, const void* data)
    {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        const std::uint64_t need = sizeof(std::uint32_t) + size;
        if (buffer_.size() - (head - tail) < need)
            return false;
        Copy(head, &size, sizeof size);
        Copy(head + sizeof size, data, size);
        head_.store(head + need, std::memory_order_release);
        return true;
    }

    // Copies the next message into `out` (resized only when it is too small,
    // which a caller avoids on the audio thread by reserving). False when empty.
    bool Read(std::vector<std::uint8_t>& out, std::uint32_t& size)
    {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        if (head == tail)
            return false;
        Fetch(tail, &size, sizeof size);
        if (out.size() < size)
            out.resize(size);
        Fetch(tail + sizeof size, out.data(), size);
        tail_.store(tail + sizeof size + size, std::memory_order_release);
        return true;
    }

    bool Empty() const { return head_.load() == tail_.load(); }

private:
    void Copy(std::uint64_t at, const void* src, std::uint32_t n)
    {
        const auto* s = static_cast<const std::uint8_t*>(src);
        for (std::uint32_t i = 0; i < n; ++i)
            buffer_[(at + i) % buffer_.size()] = s[i];
    }
    void Fetch(std::uint64_t at, void* dst, std::uint32_t n) const
    {
        auto* d = static_cast<std::uint8_t*>(dst);
        for (std::uint32_t i = 0; i < n; ++i)
            d[i] = buffer_[(at + i) % buffer_.size()];
    }

    std::vector<std::uint8_t> buffer_;
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
};

}  // namespace vorn::host
