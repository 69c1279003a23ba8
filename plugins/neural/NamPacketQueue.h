// A byte queue of length-prefixed packets between exactly one writing and one
// reading thread, for the neural amp modeller's background model thread: the
// command queue from the audio thread and the reply queue back. Each packet is
// a 64-bit length and its payload, starting at a multiple of 8 bytes so the
// length never wraps; the payload may wrap round to the start.
//
// Both sides hold the mutex only to copy one packet. The buffer is allocated
// at construction and never resized; nothing else allocates.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vorn::nam_impl {

class PacketQueue
{
public:
    static constexpr std::size_t kMinimumBytes = 8192;

    // [instantiation] Room for at least `bytes` bytes of packets (rounded up to 8).
    explicit PacketQueue(std::size_t bytes = kMinimumBytes);

    // Bytes one packet of `length` payload bytes takes.
    static constexpr std::size_t PacketBytes(std::size_t length) { return 8 + ((length + 7) & ~std::size_t{7}); }

    // [writer] Appends a packet, waiting while there is no room. After Close()
    // the packet is dropped instead (the reader is gone). `length` must fit the
    // queue at all (PacketBytes(length) <= capacity).
    void Write(const void* payload, std::size_t length);

    // Whether the reader wants a packet, judged by the first bytes of its
    // payload (at most kPeekBytes, fewer for a shorter payload).
    static constexpr std::size_t kPeekBytes = 24;
    using Wanted = bool (*)(const std::uint8_t* head, std::size_t length, void* context);

    // [reader] Takes the next packet into `out` and returns its length; waits
    // while the queue is empty when `wait`, else returns 0 at once (payloads
    // are never empty). Packets `wanted` refuses are dropped on the way, under
    // the same lock. Throws std::logic_error "Packet is too large to read."
    // (leaving the packet) when it is longer than `capacity`.
    std::size_t Read(void* out, std::size_t capacity, bool wait, Wanted wanted = nullptr, void* context = nullptr);

    // [reader] The reader will read no more: writers stop waiting and drop
    // what they write. Clear() (both sides idle) opens the queue again.
    void Close();
    void Clear();

    std::size_t Capacity() const { return buffer_.size(); }

private:
    void CopyIn(std::size_t at, const void* from, std::size_t n);
    void CopyOut(std::size_t at, void* to, std::size_t n) const;

    std::size_t readPosition_ = 0;
    std::size_t writePosition_ = 0;
    std::size_t used_ = 0;
    bool closed_ = false;
    std::mutex mutex_;
    std::condition_variable dataAvailable_;
    std::condition_variable spaceAvailable_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace vorn::nam_impl
