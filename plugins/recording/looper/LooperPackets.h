// The packets between a looper's audio thread and its background thread, on
// two packet rings (audiofile/VornRingBuffer.h). Every payload starts with a
// 16-byte header: its own size, a command and four reserved bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vorn_looper_commands {

enum Command : std::uint32_t
{
    kReserve = 0,          // to background: top the pool up to 10 free buffers
    kBackgroundError = 1,  // to foreground: an error text
    kRelease = 2,          // to background: clear a buffer and return it to the pool
    kQuit = 3,             // to background: end the thread
    kExited = 4,           // to foreground: the thread has ended
};

struct PacketHeader
{
    std::uint64_t size;
    std::uint32_t command;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(PacketHeader) == 16);

struct CommandPacket
{
    PacketHeader header;
};

struct ReleasePacket
{
    PacketHeader header;
    std::uint64_t buffer;  // the buffer's address
};
static_assert(sizeof(ReleasePacket) == 24);

// An error text at offset 16 in a 1024-byte field, zero-terminated. A longer
// text is cut to 1023 characters: the message still arrives, and the thread
// that reports it goes on.
struct BackgroundErrorCommmand
{
    static constexpr std::size_t kTextBytes = 1024;

    PacketHeader header;
    char text[kTextBytes];

    explicit BackgroundErrorCommmand(std::string_view message)
        : header{sizeof(BackgroundErrorCommmand), kBackgroundError}
    {
        const std::size_t n = message.size() < kTextBytes - 1 ? message.size() : kTextBytes - 1;
        std::memcpy(text, message.data(), n);
        std::memset(text + n, 0, kTextBytes - n);
    }
};
static_assert(sizeof(BackgroundErrorCommmand) == 1040);
static_assert(offsetof(BackgroundErrorCommmand, text) == 16);

// What the audio thread reads from its ring at most (larger packets are refused).
inline constexpr std::size_t kForegroundPacketBytes = 2048;

}  // namespace vorn_looper_commands
