// The file engine's audio-thread side (Lv2AudioFileProcessor): commands to the background thread: cues, loop settings,
// recording, buffers.
#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/Lv2AudioFileProcessorShared.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "audiofile/FrameCount.h"
#include "dsp/DbToGain.h"

namespace vorn {

using namespace file_processor;

// --- commands --------------------------------------------------------------

void Lv2AudioFileProcessor::fgCuePlayback(const char* path, std::size_t startFrame)
{
    // fetch_add returns the old id, so adding 1 gives the id that is now current. Replies still on
    // their way for an earlier cue no longer match it, and HandleOneReply gives their buffers back
    // instead of playing them.
    packet::Cue record;
    record.command = packet::kCue;
    record.cueId = cueId.fetch_add(1) + 1;
    record.startFrame = startFrame;
    // The path must not be null here; CuePlayback hands over currentPath, which it has already
    // checked for length and found not empty.
    const std::size_t length = std::strlen(path);
    packet::CopyText(record.path, sizeof record.path, path);
    record.size = packet::SizeWithText(offsetof(packet::Cue, path), length);
    Send(&record, record.size);
}

// Takes a new cue id as a cue does, so replies to whatever was playing before become stale. Both
// callers of PutPathAndLoopText run LoopCommandFits first, because the path and the text share one
// data area.
void Lv2AudioFileProcessor::fgSetLoopParameters(const char* path, const char* loopJson)
{
    packet::SetLoop record;
    record.command = packet::kSetLoop;
    record.cueId = cueId.fetch_add(1) + 1;
    packet::PutPathAndLoopText(record, path, loopJson);
    Send(&record, record.size);
}

void Lv2AudioFileProcessor::fgCueWithLoop(const char* path, const char* loopJson, std::size_t startFrame)
{
    packet::CueWithLoop record;
    record.command = packet::kCueWithLoop;
    record.cueId = cueId.fetch_add(1) + 1;
    record.startFrame = startFrame;
    // Nothing here sets record.size, yet Send reads it below, so this call has to fill it in as
    // well as the texts.
    packet::PutPathAndLoopText(record, path, loopJson);
    Send(&record, record.size);
}

void Lv2AudioFileProcessor::fgStartRecording(const std::string& path, OutputFormat format)
{
    packet::StartRecording record;
    record.command = packet::kStartRecording;
    // A take carries no cue id: its end is reported by kRecordingStopped, which HandleOneReply
    // accepts without comparing ids.
    record.format = static_cast<std::uint32_t>(format);
    packet::CopyText(record.path, sizeof record.path, path);
    record.size = packet::SizeWithText(offsetof(packet::StartRecording, path), path.size());
    Send(&record, record.size);
}

void Lv2AudioFileProcessor::SendBufferToBackground()
{
    if (recordBuffer == nullptr)
        return;
    // The frame count goes into the buffer before the send, because after a successful send the
    // buffer belongs to the background thread.
    recordBuffer->SetValidFrames(recordIndex);
    packet::WriteBuffer record{sizeof(packet::WriteBuffer), packet::kWriteBuffer, recordBuffer, recordIndex};
    // Behind silence still owed, so that the take keeps its order.
    if (silenceOwed == 0 && Send(&record, sizeof record))
    {
        recordBuffer = nullptr;
        recordIndex = 0;
        return;
    }
    // A full ring: the frames become silence of the same length, sent once
    // the ring has room again; the buffer must not leak.
    silenceOwed += recordIndex;
    framesLost += recordIndex;
    bufferPool->PutBuffer(recordBuffer);
    recordBuffer = nullptr;
    recordIndex = 0;
    // Tried at once, since the buffer may have been held back by an older debt and not by a full
    // ring. With 1000 frames owed and 500 more in this buffer, one record of 1500 frames goes out.
    SendOwed();
}

// Sends the silence before the stop, as the silence is still part of the take. Whatever does not
// fit stays owed and false is returned; HandleMessages tries again on its next call.
bool Lv2AudioFileProcessor::SendOwed()
{
    if (silenceOwed > 0)
    {
        const packet::WriteSilence record{sizeof(packet::WriteSilence), packet::kWriteSilence, silenceOwed};
        if (!Send(&record, sizeof record))
            return false;
        silenceOwed = 0;
    }
    if (stopOwed)
    {
        const packet::Header record{sizeof(packet::Header), packet::kStopRecording};
        if (!Send(&record, sizeof record))
            return false;
        stopOwed = false;
    }
    return true;
}

// The request carries the current cue id, so that a buffer arriving after a later cue is
// recognised as stale and put back in the pool.
void Lv2AudioFileProcessor::fgRequestNextPlayBuffer()
{
    packet::CueIdCommand record{sizeof(packet::CueIdCommand), packet::kNextPlayBuffer, cueId.load()};
    Send(&record, sizeof record);
}

void Lv2AudioFileProcessor::fgReleaseLoopBuffer(AudioFileBuffer* buffer)
{
    // Freed by the background thread, off the audio thread.
    packet::BufferCommand record{sizeof(packet::BufferCommand), packet::kReleaseBuffer, buffer};
    // A refused send leaves the buffer with this thread, which then has to release it or it would
    // leak.
    if (!Send(&record, sizeof record))
        buffer->Release();
}

// The two kinds of buffer go back by different ways: the loop buffer is released, the stream
// buffers return to the pool.
void Lv2AudioFileProcessor::fgResetPlaybackQueue()
{
    if (loopBuffer != nullptr)
    {
        fgReleaseLoopBuffer(loopBuffer);
        loopBuffer = nullptr;
    }
    while (playQueue.count() > 0)
        bufferPool->PutBuffer(playQueue.pop_front());
    bufferIndex = 0;
}

// The Error state also ends the loop in Mix, which runs on only while the state is Playing.
void Lv2AudioFileProcessor::OnUnderrunError()
{
    fgResetPlaybackQueue();
    SetState(ProcessorState::Error);
}

void Lv2AudioFileProcessor::AskToWriteLog()
{
    // One request at a time: a background thread that is slow or gone must
    // not fill the ring the recorded buffers travel in.
    if (!activated || logWriteAsked.exchange(true, std::memory_order_acq_rel))
        return;
    const packet::Header record{sizeof(packet::Header), packet::kWriteLog};
    // If the request did not go out, the flag is cleared again; left set, it would block each
    // later request.
    if (!Send(&record, sizeof record))
        logWriteAsked.store(false, std::memory_order_release);
}

void Lv2AudioFileProcessor::StopPlaying()
{
    packet::Header record{sizeof(packet::Header), packet::kStopPlaying};
    Send(&record, sizeof record);
    SetState(ProcessorState::Idle);
    // Raising the id makes replies to requests already sent stale, so they cannot refill the queue
    // emptied on the next line.
    cueId.fetch_add(1);
    fgResetPlaybackQueue();
}

// Overwrites recordBuffer without looking at it, so the caller must first have sent the old buffer
// or put it back.
void Lv2AudioFileProcessor::TakeRecordBuffer()
{
    recordBuffer = bufferPool->TakeBuffer();
    recordIndex = 0;
}

}  // namespace vorn
