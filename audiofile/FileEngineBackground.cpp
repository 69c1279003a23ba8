// The file engine's background thread: cues (loop settings, duration, loop
// buffer, the first two seconds of the stream), streamed buffers on request,
// and takes from their first buffer to the converted file.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/AudioFileMetadata.h"
#include "audiofile/FrameCount.h"
#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/ProgramLauncher.h"
#include "framework/util/ThreadUtil.h"

namespace vorn {

namespace {

// Put before failures caught in ThreadBody and before those of a take. Cue failures go through
// bgError without it.
constexpr const char* kErrorPrefix = "Background thread error: ";
constexpr std::uintmax_t kMaxPreRead = 314572800;  // 300 MiB
constexpr std::size_t kRecentFiles = 3;

// The last files cued for the first time, most recent first, shared by every
// engine: a file cued again is read through once so that its decoder starts
// from the system's file cache.
std::mutex fileLruMutex;
// Guarded by fileLruMutex. A repeated cue does not move its entry: after A, B, C and D the list is
// D, C, B, and A then counts as new again.
std::vector<std::string> fileLru;

// Reads the file in 64 KiB chunks and throws the bytes away. Failures are swallowed because the
// cue works without this pass, only with a slower start.
void PreRead(const std::string& path)
{
    try
    {
        if (std::filesystem::file_size(path) > kMaxPreRead)
            return;
        std::ifstream in(path, std::ios::binary);
        std::vector<char> chunk(65536);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())))
        {}
    }
    catch (const std::exception&)
    {}
}

void RecentFileStep(const std::string& path)
{
    {
        // The lock ends with this block, before PreRead, so one engine's slow disk read does not
        // hold up the cues of another.
        std::lock_guard<std::mutex> lock(fileLruMutex);
        if (std::find(fileLru.begin(), fileLru.end(), path) == fileLru.end())
        {
            fileLru.insert(fileLru.begin(), path);
            if (fileLru.size() > kRecentFiles)
                fileLru.pop_back();
            return;
        }
    }
    PreRead(path);
}

// `head` whole (cut only when it alone is too long) and as much of the end of
// `tail` as fits, "..." marking the cut: a converter's error is at the end of
// its output.
std::string FitHeadAndTail(const std::string& head, const std::string& tail, std::size_t capacity)
{
    // Strictly less, which leaves one byte for the terminating zero.
    if (head.size() + tail.size() < capacity)
        return head + tail;
    constexpr std::string_view kCut = "...";
    if (head.size() + kCut.size() + 1 >= capacity)
        return std::string(packet::CutToFit(head, capacity));
    // With a capacity of 100 and a head of 40 bytes, 56 bytes of the tail are kept. The tail is
    // longer than that whenever this line is reached, so the next subtraction cannot wrap.
    std::size_t keep = capacity - 1 - head.size() - kCut.size();
    std::size_t from = tail.size() - keep;
    // Skips UTF-8 continuation bytes, so the kept part does not begin in the middle of a
    // character.
    while (from < tail.size() && (static_cast<unsigned char>(tail[from]) & 0xC0) == 0x80)
        ++from;
    return head + std::string(kCut) + tail.substr(from);
}

// A Set loop or Cue with loop command, its texts terminated and its offset checked.
template <class Record>
Record ReadLoopCommand(const std::uint8_t* data, std::size_t length)
{
    // Zeroed first, so a packet shorter than the record leaves its remaining fields zero.
    Record record{};
    std::memcpy(&record, data, std::min(length, sizeof record));
    record.data[sizeof record.data - 1] = '\0';
    // The path starts at data and the loop text at data + jsonOffset. An offset inside the array,
    // together with the zero at its end, bounds both texts.
    if (record.jsonOffset >= sizeof record.data)
        throw std::runtime_error("Command size exceeds structure size");
    return record;
}

}  // namespace

// The result of the write is dropped, so a reply that finds the ring full is lost. Replies that
// carry buffers must not go this way: they call write_packet themselves and take the buffers back
// on failure.
void Lv2AudioFileProcessor::bgReply(const void* record, std::size_t length)
{
    toForeground.write_packet(length, record);
}

// Sends the text cut to the reply's capacity. The size field covers the header and the text,
// though the whole record is written.
void Lv2AudioFileProcessor::bgSendError(const std::string& message)
{
    packet::TextReply reply{};
    reply.command = packet::kError;
    const std::string_view text = packet::CutToFit(message, sizeof reply.text);
    packet::CopyText(reply.text, sizeof reply.text, text);
    reply.size = packet::SizeWithText(offsetof(packet::TextReply, text), text.size());
    bgReply(&reply, sizeof reply);
}

// Ends the main stream before reporting, so that a failed cue does not leave its decoder running.
void Lv2AudioFileProcessor::bgError(const char* message)
{
    fileReader.Close();
    bgSendError(message);
}

// Handles one packet after another until kQuit, then closes the decoders, finishes an open take
// and announces the exit. An exception from a command becomes an error reply and the loop goes on.
void Lv2AudioFileProcessor::ThreadBody()
{
    try
    {
        SetThreadName("vply_bg");
        SetThreadNice(-11);  // refused without the privilege; the thread then runs at normal priority
    }
    catch (const std::exception&)
    {}
    // bgCueId is the cue this thread works for, cueId the newest one asked for. Commands that read
    // a stream must set bgCueId first, or the read would be abandoned at once as stale.
    fileReader.SetAbandonCheck([this] { return quitting.load() || bgCueId != cueId.load(); });

    std::vector<std::uint8_t> receive(packet::kLargestReply, 0);
    for (bool quit = false; !quit;)
    {
        try
        {
            backgroundWaiting = true;
            toBackground.wait_for_packet();
            backgroundWaiting = false;
#ifdef VORN_SEAMS
            // Holds the thread before it takes the packet, so the packet stays in the ring
            // meanwhile; quitting ends the hold.
            while (backgroundHeld.load() && !quitting.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
            const std::size_t length = toBackground.next_packet_length();
            if (length == 0)
                continue;
            // The buffer starts at the largest reply's size and grows for a longer command, but
            // does not shrink again.
            if (length > receive.size())
                receive.resize(length, 0);
            const std::size_t n = toBackground.read_packet(receive.size(), receive.data());
            if (n == 0)
                continue;
            // Clears what a longer earlier packet left behind; bgHandleCommand copies a full
            // header even when fewer bytes arrived.
            std::fill(receive.begin() + static_cast<std::ptrdiff_t>(n), receive.end(), 0);
            quit = bgHandleCommand(receive.data(), n);
            // Queued log lines are written after each command that returns normally, which is why
            // kWriteLog needs no writing of its own.
            if (host != nullptr)
                host->bgWriteQueuedLog();
        }
        catch (const std::exception& e)
        {
            bgSendError(std::string(kErrorPrefix) + e.what());
        }
    }

    // A take still open is finished, never dropped.
    try
    {
        fileReader.CloseAll();
        if (take)
            bgStopRecording();
    }
    catch (const std::exception& e)
    {
        bgSendError(std::string(kErrorPrefix) + e.what());
    }
    // Sent last, after any reply from finishing the take, so the receiver can treat it as the end
    // of this thread's output.
    const packet::Header exited{sizeof(packet::Header), packet::kThreadExited};
    while (!toForeground.write_packet(sizeof exited, &exited))
    {
        // A full reply ring: Deactivate drains it while it waits for this.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Returns true for kQuit alone. Each record is copied into a zeroed struct rather than read in
// place, so a short packet gives zero fields and the byte buffer's alignment does not matter.
bool Lv2AudioFileProcessor::bgHandleCommand(const std::uint8_t* data, std::size_t length)
{
    packet::Header header;
    std::memcpy(&header, data, sizeof header);
    switch (header.command)
    {
    case packet::kStartRecording: {
        packet::StartRecording record{};
        std::memcpy(&record, data, std::min(length, sizeof record));
        record.path[sizeof record.path - 1] = '\0';
        bgStartRecording(record.path, static_cast<OutputFormat>(record.format));
        return false;
    }
    case packet::kWriteBuffer: {
        packet::WriteBuffer record{};
        std::memcpy(&record, data, std::min(length, sizeof record));
        try
        {
            // The buffer goes back to the pool exactly once, whether the write succeeds, is
            // skipped for want of a take, or throws.
            bgWriteBuffer(record.buffer, record.frames);
        }
        catch (...)
        {
            bufferPool->PutBuffer(record.buffer);
            throw;
        }
        bufferPool->PutBuffer(record.buffer);
        return false;
    }
    case packet::kWriteSilence: {
        packet::WriteSilence record{};
        std::memcpy(&record, data, std::min(length, sizeof record));
        bgWriteSilence(record.frames);
        return false;
    }
    case packet::kStopRecording: bgStopRecording(); return false;
    case packet::kCue: {
        packet::Cue record{};
        std::memcpy(&record, data, std::min(length, sizeof record));
        record.path[sizeof record.path - 1] = '\0';
        // A null loop text makes the cue look up the settings stored for the path; the two loop
        // commands pass their own text instead.
        bgCuePlayback(record.cueId, record.path, record.startFrame, nullptr);
        return false;
    }
    case packet::kSetLoop: {
        const auto record = ReadLoopCommand<packet::SetLoop>(data, length);
        // Start frame 0 makes the file start where the new settings say.
        bgSetLoopParameters(record.cueId, record.data, record.data + record.jsonOffset, 0);
        return false;
    }
    case packet::kCueWithLoop: {
        const auto record = ReadLoopCommand<packet::CueWithLoop>(data, length);
        bgSetLoopParameters(record.cueId, record.data, record.data + record.jsonOffset, record.startFrame);
        return false;
    }
    case packet::kReleaseBuffer: {
        packet::BufferCommand record{};
        std::memcpy(&record, data, std::min(length, sizeof record));
        // Drops a reference on the buffer itself instead of putting it into the pool: loop buffers
        // are created singly by ReadLoopBuffer and do not come from the pool.
        if (record.buffer != nullptr)
            record.buffer->Release();
        return false;
    }
    case packet::kNextPlayBuffer: {
        packet::CueIdCommand record{};
        std::memcpy(&record, data, std::min(length, sizeof record));
        // A request for a cue that has been replaced gets no reply, and no decoder time is spent
        // on it.
        if (record.cueId != cueId.load())
            return false;
        bgCueId = record.cueId;
        packet::NextPlayBufferReply reply{sizeof(packet::NextPlayBufferReply), packet::kNextPlayBufferReply,
                                          record.cueId, bgReadDecoderBuffer()};
        // A null buffer is sent too, since it tells the receiver that the stream has ended. If the
        // reply cannot be sent, the buffer is still owned here and goes back to the pool.
        if (!toForeground.write_packet(sizeof reply, &reply) && reply.buffer != nullptr)
            bufferPool->PutBuffer(reply.buffer);
        return false;
    }
    case packet::kStopPlaying: bgStopPlaying(); return false;
    case packet::kQuit: return true;
    // Cleared before the log is written, not after, so a request made during the writing is not
    // wiped out.
    case packet::kWriteLog: logWriteAsked.store(false, std::memory_order_release); return false;
    default: throw std::runtime_error("Unknown Background command.");
    }
}

// The caller owns the returned buffer and must either send it on or put it back into the pool.
AudioFileBuffer* Lv2AudioFileProcessor::bgReadDecoderBuffer()
{
    return fileReader.NextBuffer(bufferPool.get());
}

void Lv2AudioFileProcessor::bgStopPlaying()
{
    fileReader.Close();
}

void Lv2AudioFileProcessor::bgCloseTempFile()
{
    // Takes are finished (converted or kept), never deleted: see bgStopRecording.
    if (take)
        bgStopRecording();
}

// --- cue -------------------------------------------------------------------

void Lv2AudioFileProcessor::bgUpdateForegroundLoopParameters(std::uint64_t id, const char* loopJson, double start,
                                                             double fileDuration)
{
    // The settings of a cue that has been replaced would overwrite those of the newer one.
    if (id != cueId.load())
        return;
    packet::LoopSettingsReply reply{};
    reply.command = packet::kLoopSettingsReply;
    reply.cueId = id;
    reply.start = start;
    reply.duration = fileDuration;
    const std::size_t length = std::strlen(loopJson);
    if (!packet::CopyText(reply.loopJson, sizeof reply.loopJson, loopJson))
        throw std::runtime_error("Command size exceeds structure size");
    reply.size = packet::SizeWithText(offsetof(packet::LoopSettingsReply, loopJson), length);
    // Only the used part of the record is sent, so a short loop text makes a short packet.
    bgReply(&reply, reply.size);
}

// Checks the settings, stores them, then cues the file with them. The parsed values are dropped
// here, because bgCuePlayback parses the same text again.
void Lv2AudioFileProcessor::bgSetLoopParameters(std::uint64_t id, const char* path, const char* loopJson,
                                                std::size_t startFrame)
{
    bgCueId = id;
    // Settings the reader refuses are reported and not stored: the file
    // keeps the settings it had.
    try
    {
        VornPlayerSettings settings;
        // An empty text is not parsed; it is stored as it is and means no settings.
        if (*loopJson != '\0')
            ReadPlayerSettings(loopJson, settings);
    }
    catch (const std::exception& e)
    {
        // A stale cue's parse failure is dropped without a report.
        if (bgCueIsCurrent())
            bgError((std::string("Failed to parse loop settings: ") + e.what()).c_str());
        return;
    }
    // Done before bgCuePlayback tests the cue, so valid settings are kept even when a newer cue
    // has already replaced this one.
    if (host != nullptr)
        host->bgSaveLoopJson(path, loopJson);
    fileReader.loopJson = loopJson;
    bgCuePlayback(id, path, startFrame, loopJson);
}

// Builds one CueReply with the settings, an optional loop buffer and the first streamed buffers.
// Whether the cue is still current is tested again after each slow step, and until the reply is
// written all its buffers belong to this function.
void Lv2AudioFileProcessor::bgCuePlayback(std::uint64_t id, const char* path, std::size_t startFrame,
                                          const char* givenJson)
{
    bgCueId = id;
    if (!bgCueIsCurrent())
    {
        // A cue already replaced only leaves its path behind; nothing is opened or sent.
        fileReader.filePath = path;
        return;
    }

    packet::CueReply reply{};
    AudioFileBuffer::ptr loopBufferHeld;
    // Used on the exits that do not deliver the reply. Each slot is nulled as its buffer goes
    // back, so a second call cannot return the same buffer twice.
    const auto handBack = [&] {
        loopBufferHeld.reset();
        for (std::size_t i = 0; i < packet::kCueReplyBuffers; ++i)
            if (reply.buffers[i] != nullptr)
                bufferPool->PutBuffer(std::exchange(reply.buffers[i], nullptr));
        fileReader.Close();
    };
    try
    {
        // The given text wins, even when empty; otherwise the host's stored text is used, and
        // without a host there are no settings.
        std::string json = givenJson != nullptr ? std::string(givenJson)
                                                : (host != nullptr ? host->bgGetLoopJson(path) : std::string());
        bool refused = false;
        VornPlayerSettings settings;
        if (json.size() > kMaxLoopJsonLength)
        {
            // Too long for a reply: stored by an older build, say. Played without the loop.
            refused = true;
            json.clear();
        }
        else if (!json.empty())
        {
            try
            {
                ReadPlayerSettings(json, settings);
            }
            catch (const std::exception& e)
            {
                throw std::runtime_error(std::string("Failed to parse loop settings: ") + e.what());
            }
        }
        fileReader.loopJson = json;

        const double rate = sampleRate;
        double fileDuration;
        if (fileReader.UsesMemoryData())
        {
            // Test data has no file to probe: 96000 frames at 48000 Hz last 2 seconds.
            fileDuration = static_cast<double>(fileReader.MemoryFrames()) / rate;
        }
        else
        {
            RequireRegularFile(path);  // a FIFO or a device must not block the thread
            // Comes after the regular-file check because it may read the whole file.
            RecentFileStep(path);
            fileDuration = GetAudioFileDuration(path);
        }

        // Settings that cannot be played on this file play it without the
        // loop (refused, one warning on the audio side); the stored text stays.
        const PlayableLoop checked = CheckLoopParameters(settings.loopParameters, fileDuration);
        refused = refused || checked.refused;
        LoopParameters loop = checked.loop;
        const double f = static_cast<double>(startFrame);
        double start;
        if (loop.loopEnable && startFrame != 0)
        {
            const double s = std::min(f / rate, fileDuration);
            // A start at or past the loop's end goes back to the loop's start. At 48000 Hz with a
            // loop from 2 to 6 seconds, frame 384000 (8 s) starts at 2 s, while frame 192000 (4 s)
            // stays at 4 s. Rounding puts the start on a whole frame.
            start = static_cast<double>(RoundToFrames((loop.loopEnd <= s ? loop.loopStart : s) * rate)) / rate;
        }
        else if (startFrame != 0)
        {
            start = f / rate;
        }
        else
        {
            // Start frame 0 means that no position was asked for, so the start stored in the
            // settings applies.
            start = static_cast<double>(RoundToFrames(loop.start * rate)) / rate;
        }
        start = std::min(start, fileDuration);
        loop.start = start;  // the loop buffer must cover where playback starts

        fileReader.loopParameters = loop;
        fileReader.loopInfo = LoopControlInfo(loop, rate, fileDuration);
        // Sent before any decoding, so settings and duration reach the other side ahead of the
        // slower CueReply.
        bgUpdateForegroundLoopParameters(id, json.c_str(), start, fileDuration);

        reply.command = packet::kCueReply;
        reply.flags = refused ? packet::CueReply::kLoopSettingsRefused : 0;
        reply.cueId = id;
        // Rounded again because capping the start at the file's duration can leave it between two
        // frames.
        reply.startFrame = RoundToFrames(start * rate);
        reply.duration = fileDuration;
        reply.loopParameters = loop;
        if (!packet::CopyText(reply.loopJson, sizeof reply.loopJson, json))
            throw std::runtime_error("Command size exceeds structure size");
        reply.size = packet::SizeWithText(offsetof(packet::CueReply, loopJson), json.size());

        const int type = fileReader.loopInfo.loopType;
        // Type 1 needs only the loop buffer, types 0 and 2 only the stream, and type 3 both: a
        // streamed lead-in, then the loop from memory.
        if (type == 1 || type == 3)
        {
            loopBufferHeld = fileReader.ReadLoopBuffer(path, channels, rate, fileReader.loopInfo);
            // An abandoned read leaves silence in the loop buffer, so it must not be used for a
            // cue that is no longer current.
            if (!bgCueIsCurrent())
            {
                handBack();
                return;
            }
        }
        if (type == 0 || type == 2 || type == 3)
        {
            if (!bgCueIsCurrent())
            {
                handBack();
                return;
            }
            fileReader.Close();
            fileReader.filePath = path;
            // Init sets the position for looping types only; without this a plain stream would
            // count on from the previous cue.
            fileReader.readPosition = 0;
            fileReader.Init(path, channels, fileDuration, rate, start, loop, bufferPool->FramesPerBuffer());
            // Needs the loop values Init has just set, and must come before the first read, since
            // a short loop can reach its crossfade end within these first buffers.
            if (type == 2)
                fileReader.PrepareLookaheadDecoderStream();
            // Slots fill from 0 without gaps, so count tells how many are valid. A short file or
            // lead-in gives fewer, possibly none.
            for (std::size_t i = 0; i < packet::kCueReplyBuffers && bgCueIsCurrent(); ++i)
            {
                AudioFileBuffer* buffer = bgReadDecoderBuffer();
                if (buffer == nullptr)
                    break;
                reply.buffers[reply.count++] = buffer;
            }
            // NextBuffer returns null for an abandoned read just as for the end of the file; this
            // test tells them apart.
            if (!bgCueIsCurrent())
            {
                handBack();
                return;
            }
        }
        reply.loopBuffer = loopBufferHeld.get();
        // Ownership passes only with a successful write. Releasing the holder earlier would leak
        // the loop buffer when the ring is full.
        if (toForeground.write_packet(sizeof reply, &reply))
        {
            (void)loopBufferHeld.release();  // the audio side holds it now
        }
        else
        {
            handBack();
        }
    }
    catch (const std::exception& e)
    {
        handBack();
        bgError(e.what());
    }
}

// --- recording -------------------------------------------------------------

void Lv2AudioFileProcessor::bgStartRecording(const char* path, OutputFormat format)
{
    fileReader.Close();
    // An earlier take is finished and reported before the new one replaces it. This also has to
    // precede the flag below, because finishing a take sets that flag itself.
    if (take)
        bgStopRecording();
    bufferPool->Reserve(kRecordingReserve);
    bgTakeFailed = true;  // until it is open: the user's Stop then ends quietly
    take = std::make_unique<RecordingTake>(path, format, channels, static_cast<unsigned>(sampleRate));
    bgTakeFailed = false;
}

void Lv2AudioFileProcessor::bgWriteBuffer(AudioFileBuffer* buffer, std::size_t frames)
{
    // Buffers can still arrive after a failed take has been closed; they are ignored here and the
    // caller returns them to the pool.
    if (!take)
        return;
    try
    {
        take->Write(*buffer, frames);
    }
    catch (const std::exception& e)
    {
        // The first failed write closes the take at once, so that what was written before it can
        // still be kept.
        bgFinishTake(e.what());
    }
}

void Lv2AudioFileProcessor::bgWriteSilence(std::uint64_t frames)
{
    // As with buffers, silence that arrives with no take open is ignored.
    if (!take)
        return;
    try
    {
        take->WriteSilence(frames);
    }
    catch (const std::exception& e)
    {
        bgFinishTake(e.what());
    }
}

void Lv2AudioFileProcessor::bgStopRecording()
{
    if (!take)
    {
        // A take that failed has been reported; the Stop that follows is the user's, not a fault.
        if (!bgTakeFailed)
            bgSendError(std::string(kErrorPrefix) + "No recording was open.");
        return;
    }
    bgFinishTake(nullptr);
}

namespace {

// Turns a frame count into seconds with two decimals: 24000 frames at 48000 Hz read "0.50", and a
// gap of 100 frames reads "0.00".
std::string LostText(std::uint64_t frames, double sampleRate)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(frames) / sampleRate);
    return std::string(seconds) + " s of the recording came too late to be written (the background thread fell "
                                  "behind); silence of the same length stands in for them.";
}

}  // namespace

// Closes the open take and reports how it ended. A null failureOnWrite means an ordinary stop;
// otherwise it is the text of the write error that ended the take. The caller must have checked
// that a take is open.
void Lv2AudioFileProcessor::bgFinishTake(const char* failureOnWrite)
{
    // Moved out first, so the take counts as closed even if Finish throws and cannot be finished a
    // second time.
    const std::unique_ptr<RecordingTake> finishing = std::move(take);
    const RecordingTake::Result result = finishing->Finish();
    const std::uint64_t lost = finishing->SilenceWritten();
    // After a failed write the user's later Stop stays quiet; after an ordinary stop, a second
    // Stop is reported as an error.
    bgTakeFailed = failureOnWrite != nullptr;
    // A take cut short by a write error is reported as an error below, even when its conversion
    // succeeded.
    if (result.converted && failureOnWrite == nullptr)
    {
        // The warning goes out before the stopped reply, which remains the last message about this
        // take.
        if (lost > 0)
        {
            packet::TextReply warning{};
            warning.command = packet::kWarning;
            const std::string text = "Warning: " + LostText(lost, sampleRate) + " The recording is saved as \"" +
                                     result.path.native() + "\".";
            packet::CopyText(warning.text, sizeof warning.text, packet::CutToFit(text, sizeof warning.text));
            warning.size = packet::SizeWithText(offsetof(packet::TextReply, text), std::strlen(warning.text));
            bgReply(&warning, sizeof warning);
        }
        packet::TextReply reply{};
        reply.command = packet::kRecordingStopped;
        packet::CopyText(reply.text, sizeof reply.text, packet::CutToFit(result.path.native(), sizeof reply.text));
        reply.size = packet::SizeWithText(offsetof(packet::TextReply, text), std::strlen(reply.text));
        bgReply(&reply, sizeof reply);
        return;
    }
    std::string head = kErrorPrefix;
    // This message names no file as kept, unlike the ones below.
    if (!result.lost.empty())
    {
        if (failureOnWrite != nullptr)
            head += std::string(failureOnWrite) + " ";
        bgSendError(std::string(packet::CutToFit(head + result.lost, sizeof(packet::TextReply::text))));
        return;
    }
    if (failureOnWrite != nullptr)
        head += std::string(failureOnWrite) + " The recording so far is kept as \"" + result.path.native() + "\". ";
    else
        head += "The recording is kept as \"" + result.path.native() + "\". ";
    if (lost > 0)
        head += LostText(lost, sampleRate) + " ";
    head += result.message;
    if (!result.output.empty())
        head += ' ';
    // The path and the reasons stand in the head and are kept first; when space runs short, the
    // beginning of the converter's output is what gets cut.
    bgSendError(FitHeadAndTail(head, result.output, sizeof(packet::TextReply::text)));
}

}  // namespace vorn
