// A fixed-size byte ring carrying length-prefixed packets from one writer
// thread to one reader thread (commands from an audio thread to a background
// thread and replies back). A packet is an 8-byte little-endian length and
// that many bytes, stored at consecutive ring positions (wrapping).
//
// Each call takes the ring's mutex once and copies inside it, so a packet is
// published whole and a reader never sees part of one; the copy is at most a
// few kilobytes. A full ring drops the packet: the audio thread never waits
// for the reader. No allocation after construction.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vorn {

// `NotifyOnWrite`: each write wakes a reader waiting in WaitForPacket (the
// ring a background thread sleeps on). The first argument is unused.
template <bool Unused, bool NotifyOnWrite>
class VornRingBuffer
{
public:
    static constexpr std::size_t kDefaultSize = 65536;
    static constexpr std::size_t kPrefixBytes = 8;

    // `size` must be a power of two; at most size - 1 bytes are ever stored.
    explicit VornRingBuffer(std::size_t size = kDefaultSize)
        : buffer(new std::uint8_t[size]), size(size), mask(size - 1)
    {
        if (size < 16 || (size & mask) != 0)
            throw std::invalid_argument("VornRingBuffer: size must be a power of two.");
    }
    VornRingBuffer(const VornRingBuffer&) = delete;
    VornRingBuffer& operator=(const VornRingBuffer&) = delete;

    // [writer] Appends one packet; false when it was dropped (ring closed or
    // full). A packet of length 0 is dropped too: its prefix would read as
    // "nothing ready" and hold up every packet behind it.
    bool write_packet(std::size_t length, const void* data)
    {
        if (length == 0)
            return false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!open || FreeBytes() < length + kPrefixBytes)
                return false;
            std::uint8_t prefix[kPrefixBytes];
            std::uint64_t l = length;
            for (std::size_t i = 0; i < kPrefixBytes; ++i, l >>= 8)
                prefix[i] = static_cast<std::uint8_t>(l & 0xFF);
            CopyIn(writeIndex, prefix, kPrefixBytes);
            CopyIn((writeIndex + kPrefixBytes) & mask, static_cast<const std::uint8_t*>(data), length);
            writeIndex = (writeIndex + kPrefixBytes + length) & mask;
        }
        if constexpr (NotifyOnWrite)
            readCondition.notify_all();
        return true;
    }

    // [reader] Removes the next packet into `data` and returns its length, or
    // 0 when no whole packet is there. A packet longer than `maxLength` stays
    // in the ring and throws std::runtime_error; so does a closed ring.
    std::size_t read_packet(std::size_t maxLength, void* data)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!open)
            throw std::runtime_error("VornRingBuffer::read_packet: closed.");
        const std::size_t length = ReadyLength();
        if (length == 0)
            return 0;
        if (length > maxLength)
            throw std::runtime_error("VornRingBuffer::read_packet: packet size too large.");
        CopyOut((readIndex + kPrefixBytes) & mask, static_cast<std::uint8_t*>(data), length);
        readIndex = (readIndex + kPrefixBytes + length) & mask;
        return length;
    }

    // [reader] Length of the next whole packet, 0 when none is ready; lets a
    // reader check the length against its buffer before reading.
    std::size_t next_packet_length()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ReadyLength();
    }

    // [reader] Sleeps until a packet is ready or the ring is closed; true
    // when a packet is ready.
    bool wait_for_packet()
    {
        std::unique_lock<std::mutex> lock(mutex);
        readCondition.wait(lock, [this] { return !open || ReadyLength() != 0; });
        return open;
    }
    template <typename Rep, typename Period>
    bool wait_for_packet(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        readCondition.wait_for(lock, timeout, [this] { return !open || ReadyLength() != 0; });
        return open && ReadyLength() != 0;
    }

    // Drops later writes, fails later reads and wakes a waiting reader.
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = false;
        }
        readCondition.notify_all();
    }

    std::size_t capacity() const { return size; }

private:
    // Both under `mutex`.
    std::size_t ReadableBytes() const { return (writeIndex - readIndex) & mask; }
    std::size_t FreeBytes() const { return (readIndex - writeIndex - 1) & mask; }

    std::size_t ReadyLength() const
    {
        const std::size_t readable = ReadableBytes();
        if (readable < kPrefixBytes)
            return 0;
        std::uint64_t length = 0;
        for (std::size_t i = kPrefixBytes; i-- > 0;)
            length = (length << 8) | buffer[(readIndex + i) & mask];
        if (length == 0 || length > readable - kPrefixBytes)
            return 0;
        return static_cast<std::size_t>(length);
    }

    void CopyIn(std::size_t at, const std::uint8_t* data, std::size_t length)
    {
        const std::size_t first = std::min(length, size - at);
        std::memcpy(&buffer[at], data, first);
        std::memcpy(&buffer[0], data + first, length - first);
    }

    void CopyOut(std::size_t at, std::uint8_t* data, std::size_t length) const
    {
        const std::size_t first = std::min(length, size - at);
        std::memcpy(data, &buffer[at], first);
        std::memcpy(data + first, &buffer[0], length - first);
    }

    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t size;
    std::size_t mask;
    std::size_t readIndex = 0;
    std::size_t writeIndex = 0;
    std::mutex mutex;
    bool open = true;
    std::condition_variable readCondition;
};

}  // namespace vorn
