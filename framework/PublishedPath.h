// A file path one thread publishes and another reads whole, without a lock:
// a plug-in's audio thread publishes the path of its file (a model, an
// impulse, an audio file) as it changes, and the host's state save, which may
// run at the same time, reads it. Two slots of
// relaxed atomic characters; a reader retries until no publication overlapped
// its copy. Publishing allocates nothing (and compiles to plain stores on x86).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/PathLimit.h"

namespace vorn {

class PublishedPath
{
public:
    static constexpr std::size_t kCapacity = kPathBufferBytes;  // with the NUL

    // [one writer] Paths longer than kCapacity - 1 are cut (callers keep them shorter).
    void Publish(std::string_view path)
    {
        const std::uint32_t next = version_.load(std::memory_order_relaxed) + 1;
        auto& slot = slots_[next & 1];
        const std::size_t n = path.size() < kCapacity ? path.size() : kCapacity - 1;
        writing_.store(next, std::memory_order_relaxed);
        // Release stores: a reader that sees any character of this
        // publication also sees that it began.
        for (std::size_t i = 0; i < n; ++i)
            slot[i].store(path[i], std::memory_order_release);
        slot[n].store('\0', std::memory_order_release);
        version_.store(next, std::memory_order_release);
    }

    // [any] The last path published whole.
    std::string Read() const
    {
        for (;;)
        {
            const std::uint32_t v = version_.load(std::memory_order_acquire);
            std::string text;
            const auto& slot = slots_[v & 1];
            for (std::size_t i = 0; i < kCapacity; ++i)
            {
                const char c = slot[i].load(std::memory_order_acquire);
                if (c == '\0')
                    break;
                text.push_back(c);
            }
            // A publication that began after `v` writes the other slot; only the
            // one after that comes back to this one.
            if (writing_.load(std::memory_order_relaxed) - v < 2)
                return text;
        }
    }

private:
    std::array<std::array<std::atomic<char>, kCapacity>, 2> slots_{};
    std::atomic<std::uint32_t> version_{0};
    std::atomic<std::uint32_t> writing_{0};
};

}  // namespace vorn
