// The records the file engine's two threads exchange over their packet rings
// (VornRingBuffer.h): commands from the audio thread to the background thread
// and replies back. Every record starts with its used size (u64) and its
// command number (u32); pointers are addresses of objects shared by the two
// threads of this process, texts are NUL-terminated UTF-8 in fixed arrays.
// A record that ends in text is sent as its fixed part plus the text and its
// NUL rounded up to 4 bytes, unless its sender writes it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "audiofile/LoopSettings.h"
#include "framework/PathLimit.h"

namespace vorn {

class AudioFileBuffer;

namespace packet {

enum Command : std::uint32_t
{
    kStartRecording = 0,
    kWriteBuffer = 1,
    kStopRecording = 2,
    kCue = 3,
    kSetLoop = 4,
    kCueReply = 5,
    kReleaseBuffer = 6,
    kNextPlayBuffer = 7,
    kNextPlayBufferReply = 8,
    kCueWithLoop = 9,
    kStopPlaying = 10,
    kLoopSettingsReply = 11,
    kRecordingStopped = 12,
    kError = 13,
    kQuit = 14,
    kThreadExited = 15,
    kWriteSilence = 16,
    kWarning = 17,
    kWriteLog = 18,  // nothing to do but write what the audio thread queued for the log
};

inline constexpr std::size_t kPathCapacity = kPathBufferBytes;  // a path of up to kMaxPathBytes and its NUL
inline constexpr std::size_t kLoopDataCapacity = 2048;          // Set loop: path, NUL, loop text, NUL
inline constexpr std::size_t kCueReplyBuffers = 20;
inline constexpr std::size_t kLargestReply = 2048;  // the audio side's receive buffer

// The used size of a record whose text (with its NUL) starts at `textOffset`.
constexpr std::uint64_t SizeWithText(std::size_t textOffset, std::size_t textLength)
{
    return (textOffset + textLength + 1 + 3) & ~std::uint64_t{3};
}

struct Header
{
    std::uint64_t size;
    std::uint32_t command;
};

struct StartRecording
{
    std::uint64_t size;
    std::uint32_t command;
    std::uint32_t format;
    char path[kPathCapacity];
};

struct WriteBuffer
{
    std::uint64_t size;
    std::uint32_t command;
    AudioFileBuffer* buffer;
    std::uint64_t frames;
};

// Frames of a take the audio thread could not hand over (a full ring): the
// background thread writes that much silence, so the take keeps its timing.
struct WriteSilence
{
    std::uint64_t size;
    std::uint32_t command;
    std::uint64_t frames;
};

struct Cue
{
    std::uint64_t size;
    std::uint32_t command;
    std::uint64_t cueId;
    std::uint64_t startFrame;
    char path[kPathCapacity];
};

// The plug-ins refuse a path longer than kMaxPathBytes before it reaches the
// engine: every command that carries a path must hold the longest one whole.
static_assert(sizeof(StartRecording::path) == kMaxPathBytes + 1 && sizeof(Cue::path) == kMaxPathBytes + 1,
              "a path command holds the longest path a plug-in accepts, with its NUL");

struct SetLoop
{
    std::uint64_t size;
    std::uint32_t command;
    std::uint64_t cueId;
    std::uint64_t jsonOffset;  // path length + 1
    char data[kLoopDataCapacity];
};

// Set loop that starts playback at a given frame (0: where the settings say).
struct CueWithLoop
{
    std::uint64_t size;
    std::uint32_t command;
    std::uint64_t cueId;
    std::uint64_t startFrame;
    std::uint64_t jsonOffset;  // path length + 1
    char data[kLoopDataCapacity];
};

// The largest command the audio thread sends.
inline constexpr std::size_t kLargestCommand = 2088;

struct BufferCommand  // Release buffer
{
    std::uint64_t size;
    std::uint32_t command;
    AudioFileBuffer* buffer;
};

struct CueIdCommand  // Next play buffer
{
    std::uint64_t size;
    std::uint32_t command;
    std::uint64_t cueId;
};

struct CueReply
{
    std::uint64_t size;
    std::uint32_t command;
    std::uint32_t flags;  // kLoopSettingsRefused
    std::uint64_t cueId;
    std::uint64_t startFrame;
    double duration;
    LoopParameters loopParameters;
    std::uint64_t count;
    AudioFileBuffer* buffers[kCueReplyBuffers];
    AudioFileBuffer* loopBuffer;
    char loopJson[kPathCapacity];

    static constexpr std::uint32_t kLoopSettingsRefused = 1;
};

struct NextPlayBufferReply
{
    std::uint64_t size;
    std::uint32_t command;
    std::uint64_t cueId;
    AudioFileBuffer* buffer;
};

struct LoopSettingsReply
{
    std::uint64_t size;
    std::uint32_t command;
    std::uint64_t cueId;
    double start;
    double duration;
    char loopJson[kPathCapacity];
};

struct TextReply  // Recording stopped, Error, Warning
{
    std::uint64_t size;
    std::uint32_t command;
    char text[kPathCapacity];
};

static_assert(offsetof(StartRecording, path) == 16 && sizeof(StartRecording) == 1040);
static_assert(offsetof(WriteBuffer, buffer) == 16 && sizeof(WriteBuffer) == 32);
static_assert(offsetof(WriteSilence, frames) == 16 && sizeof(WriteSilence) == 24);
static_assert(offsetof(Cue, path) == 32 && sizeof(Cue) == 1056);
static_assert(offsetof(SetLoop, data) == 32 && sizeof(SetLoop) == 2080);
static_assert(offsetof(CueWithLoop, data) == 40 && sizeof(CueWithLoop) == kLargestCommand);
static_assert(sizeof(BufferCommand) == 24 && sizeof(CueIdCommand) == 24);
static_assert(offsetof(CueReply, duration) == 32 && offsetof(CueReply, loopParameters) == 40);
static_assert(offsetof(CueReply, count) == 72 && offsetof(CueReply, buffers) == 80);
static_assert(offsetof(CueReply, loopBuffer) == 240 && offsetof(CueReply, loopJson) == 248);
static_assert(sizeof(CueReply) == 1272);
static_assert(offsetof(NextPlayBufferReply, buffer) == 24 && sizeof(NextPlayBufferReply) == 32);
static_assert(offsetof(LoopSettingsReply, loopJson) == 40 && sizeof(LoopSettingsReply) == 1064);
static_assert(offsetof(TextReply, text) == 12 && sizeof(TextReply) == 1040);
static_assert(sizeof(Header) == 16);

// Copies `text` and its NUL into `field` when it fits; false (nothing copied) when not.
inline bool CopyText(char* field, std::size_t capacity, std::string_view text)
{
    if (text.size() >= capacity)
        return false;
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
    return true;
}

// Fills the data area of a Set loop or Cue with loop record with the path,
// its NUL, the loop text and its NUL (the caller checked that they fit), and
// sets the record's used size.
template <class Record>
void PutPathAndLoopText(Record& record, const char* path, const char* loopJson)
{
    const std::size_t pathLength = std::strlen(path);
    const std::size_t jsonLength = std::strlen(loopJson);
    record.jsonOffset = pathLength + 1;
    std::memcpy(record.data, path, pathLength + 1);
    std::memcpy(record.data + pathLength + 1, loopJson, jsonLength + 1);
    record.size = SizeWithText(offsetof(Record, data), pathLength + 1 + jsonLength);
}

// The longest start of `text` that fits `capacity` bytes with a NUL, never
// ending inside a UTF-8 sequence.
inline std::string_view CutToFit(std::string_view text, std::size_t capacity)
{
    if (text.size() < capacity)
        return text;
    std::size_t length = capacity - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return text.substr(0, length);
}

}  // namespace packet
}  // namespace vorn
