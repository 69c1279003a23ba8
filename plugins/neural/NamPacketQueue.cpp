/*
 * Moves packets through a fixed ring of bytes under one mutex. Write appends at one position and
 * Read consumes from another, each sleeping on its own condition while the ring cannot serve it.
 * The two positions are equal both when the ring is empty and when it is full, so the count of
 * used bytes decides which it is.
 */
#include "plugins/neural/NamPacketQueue.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vorn::nam_impl {

namespace {

constexpr std::size_t RoundUp8(std::size_t n)
{
    // Adding 7 and clearing the low three bits turns 13 into 16 and leaves 16 as it is.
    return (n + 7) & ~std::size_t{7};
}

}  // namespace

// A size that is a multiple of 8 keeps both positions multiples of 8 after each wrap, so the
// 8-byte length can be copied in one piece.
PacketQueue::PacketQueue(std::size_t bytes) : buffer_(RoundUp8(std::max(bytes, std::size_t{16})), 0) {}

void PacketQueue::CopyIn(std::size_t at, const void* from, std::size_t n)
{
    // In a 32-byte ring, 12 bytes at position 24 split into 8 at the end and 4 at the start;
    // without a wrap the second copy has zero bytes.
    const std::size_t first = std::min(n, buffer_.size() - at);
    std::memcpy(buffer_.data() + at, from, first);
    std::memcpy(buffer_.data(), static_cast<const std::uint8_t*>(from) + first, n - first);
}

void PacketQueue::CopyOut(std::size_t at, void* to, std::size_t n) const
{
    const std::size_t first = std::min(n, buffer_.size() - at);
    std::memcpy(to, buffer_.data() + at, first);
    std::memcpy(static_cast<std::uint8_t*>(to) + first, buffer_.data(), n - first);
}

void PacketQueue::Write(const void* payload, std::size_t length)
{
    const std::size_t size = buffer_.size();
    const std::size_t needed = PacketBytes(length);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Testing closed_ here lets Close() release a writer that is already waiting.
        while (!closed_ && used_ + needed > size)
            spaceAvailable_.wait(lock);
        if (closed_)
            return;
        const std::uint64_t header = length;
        std::memcpy(buffer_.data() + writePosition_, &header, sizeof header);
        const std::size_t body = (writePosition_ + 8) % size;
        CopyIn(body, payload, length);
        writePosition_ = (body + RoundUp8(length)) % size;
        // Counts length field and padding too: a 13-byte payload takes 24 bytes.
        used_ += needed;
    }
    dataAvailable_.notify_one();
}

std::size_t PacketQueue::Read(void* out, std::size_t capacity, bool wait, Wanted wanted, void* context)
{
    const std::size_t size = buffer_.size();
    std::size_t length = 0;
    bool consumed = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
            if (used_ == 0)
            {
                if (!wait)
                    break;
                dataAvailable_.wait(lock);
                continue;
            }
            std::uint64_t header = 0;
            std::memcpy(&header, buffer_.data() + readPosition_, sizeof header);
            const std::size_t body = (readPosition_ + 8) % size;
            if (wanted)
            {
                // Zeroed so that bytes past a short payload are defined when the filter looks at
                // them.
                std::uint8_t head[kPeekBytes] = {};
                const std::size_t peek = std::min<std::size_t>(header, kPeekBytes);
                CopyOut(body, head, peek);
                if (!wanted(head, static_cast<std::size_t>(header), context))
                {
                    readPosition_ = (body + RoundUp8(header)) % size;
                    used_ -= PacketBytes(header);
                    consumed = true;
                    continue;
                }
            }
            if (header > capacity)
                throw std::logic_error("Packet is too large to read.");
            length = static_cast<std::size_t>(header);
            CopyOut(body, out, length);
            readPosition_ = (body + RoundUp8(length)) % size;
            used_ -= PacketBytes(length);
            consumed = true;
            break;
        }
    }
    // Refused packets free room too, so this can notify even when the returned length is 0.
    if (consumed)
        spaceAvailable_.notify_one();
    return length;
}

void PacketQueue::Close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    spaceAvailable_.notify_all();
}

void PacketQueue::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The old bytes stay in the buffer, but with used_ at 0 no read reaches them.
    readPosition_ = writePosition_ = used_ = 0;
    closed_ = false;
}

}  // namespace vorn::nam_impl
