// A fixed-size byte ring carrying length-prefixed packets from one writer
// thread to one reader thread (commands from an audio thread to a background
// thread and replies back). A packet is an 8-byte little-endian length and
// that many bytes, stored at consecutive ring positions (wrapping).
//
// Lock-free: each side owns one index and publishes it with release order
// after copying, so a packet is seen whole or not at all, and the audio
// thread never waits for a thread that may be writing a file while it holds
// a lock. A full ring drops the packet (the caller decides what that costs).
// A waiting reader sleeps on a semaphore the writer posts; posting takes no
// lock. No allocation after construction.
#pragma once

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace vorn {

// `NotifyOnWrite`: each write wakes a reader waiting in wait_for_packet (the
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
        ::sem_init(&readable, 0, 0);
    }
    ~VornRingBuffer() { ::sem_destroy(&readable); }
    VornRingBuffer(const VornRingBuffer&) = delete;
    VornRingBuffer& operator=(const VornRingBuffer&) = delete;

    // [writer] Appends one packet; false when it was dropped (ring closed or
    // full). A packet of length 0 is dropped too: its prefix would read as
    // "nothing ready" and hold up every packet behind it.
    bool write_packet(std::size_t length, const void* data)
    {
        if (length == 0 || !open.load(std::memory_order_acquire))
            return false;
        const std::size_t write = writeIndex.load(std::memory_order_relaxed);
        const std::size_t read = readIndex.load(std::memory_order_acquire);
        if (((read - write - 1) & mask) < length + kPrefixBytes)
            return false;
        std::uint8_t prefix[kPrefixBytes];
        std::uint64_t l = length;
        for (std::size_t i = 0; i < kPrefixBytes; ++i, l >>= 8)
            prefix[i] = static_cast<std::uint8_t>(l & 0xFF);
        CopyIn(write, prefix, kPrefixBytes);
        CopyIn((write + kPrefixBytes) & mask, static_cast<const std::uint8_t*>(data), length);
        writeIndex.store((write + kPrefixBytes + length) & mask, std::memory_order_release);
        if constexpr (NotifyOnWrite)
            ::sem_post(&readable);
        return true;
    }

    // [reader] Removes the next packet into `data` and returns its length, or
    // 0 when no whole packet is there. A packet longer than `maxLength` stays
    // in the ring and throws std::runtime_error; so does a closed ring.
    std::size_t read_packet(std::size_t maxLength, void* data)
    {
        if (!open.load(std::memory_order_acquire))
            throw std::runtime_error("VornRingBuffer::read_packet: closed.");
        const std::size_t read = readIndex.load(std::memory_order_relaxed);
        const std::size_t length = ReadyLength(read);
        if (length == 0)
            return 0;
        if (length > maxLength)
            throw std::runtime_error("VornRingBuffer::read_packet: packet size too large.");
        CopyOut((read + kPrefixBytes) & mask, static_cast<std::uint8_t*>(data), length);
        readIndex.store((read + kPrefixBytes + length) & mask, std::memory_order_release);
        return length;
    }

    // [reader] Length of the next whole packet, 0 when none is ready; lets a
    // reader check the length against its buffer before reading.
    std::size_t next_packet_length() { return ReadyLength(readIndex.load(std::memory_order_relaxed)); }

    // [reader] Sleeps until a packet is ready or the ring is closed; true
    // when a packet is ready.
    bool wait_for_packet()
    {
        for (;;)
        {
            if (!open.load(std::memory_order_acquire))
                return false;
            if (next_packet_length() != 0)
                return true;
            if (::sem_wait(&readable) != 0 && errno != EINTR)
                return false;
        }
    }
    template <typename Rep, typename Period>
    bool wait_for_packet(std::chrono::duration<Rep, Period> timeout)
    {
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
        deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
        deadline.tv_nsec += static_cast<long>(ns % 1000000000);
        if (deadline.tv_nsec >= 1000000000)
        {
            deadline.tv_nsec -= 1000000000;
            ++deadline.tv_sec;
        }
        for (;;)
        {
            if (!open.load(std::memory_order_acquire))
                return false;
            if (next_packet_length() != 0)
                return true;
            if (::sem_timedwait(&readable, &deadline) != 0 && errno != EINTR)
                return open.load(std::memory_order_acquire) && next_packet_length() != 0;
        }
    }

    // Drops later writes, fails later reads and wakes a waiting reader.
    void close()
    {
        open.store(false, std::memory_order_release);
        ::sem_post(&readable);
    }

    std::size_t capacity() const { return size; }

    // True when every packet written has been read (either side may ask).
    bool empty() const
    {
        return readIndex.load(std::memory_order_acquire) == writeIndex.load(std::memory_order_acquire);
    }

private:
    // [reader] The length of the packet at `read` when it is there whole, else 0.
    std::size_t ReadyLength(std::size_t read) const
    {
        const std::size_t readableBytes = (writeIndex.load(std::memory_order_acquire) - read) & mask;
        if (readableBytes < kPrefixBytes)
            return 0;
        std::uint64_t length = 0;
        for (std::size_t i = kPrefixBytes; i-- > 0;)
            length = (length << 8) | buffer[(read + i) & mask];
        if (length == 0 || length > readableBytes - kPrefixBytes)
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
    std::atomic<std::size_t> readIndex{0};   // written by the reader only
    std::atomic<std::size_t> writeIndex{0};  // written by the writer only
    std::atomic<bool> open{true};
    sem_t readable;
};

}  // namespace vorn
