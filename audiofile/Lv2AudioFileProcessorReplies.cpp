// The file engine's audio-thread side (Lv2AudioFileProcessor): the background thread's replies, read on the audio
// thread.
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

// --- replies ---------------------------------------------------------------

void Lv2AudioFileProcessor::HandleMessages()
{
    // Debts of a take are paid before replies are read, so a stop that met a full ring is tried
    // again on each call.
    if (silenceOwed > 0 || stopOwed)
        SendOwed();
    // A cue kept while inactive waits until the processor is active and no take is running or
    // being saved.
    if (cuePending && activated && state != ProcessorState::Recording && state != ProcessorState::StoppingRecording)
        CarryOutPendingCue();
    // Every reply that has arrived: a long block asks for several buffers.
    for (std::size_t i = 0; i < kMaxRepliesPerBlock && HandleOneReply(); ++i)
    {}
}

// Handles one packet and returns true if there may be more. False ends the loop in HandleMessages,
// either because the ring is empty or because the packet's length cannot belong to a reply.
bool Lv2AudioFileProcessor::HandleOneReply()
{
    const std::size_t length = toForeground.next_packet_length();
    if (length == 0)
        return false;
    if (length > packet::kLargestReply || length < sizeof(packet::Header))
    {
        fgResetPlaybackQueue();
        SetState(ProcessorState::Error);
        return false;
    }
    // Aligned to 8 because the bytes are read below through structs that hold pointers and 64-bit
    // counts.
    alignas(8) std::uint8_t data[packet::kLargestReply];
    const std::size_t n = toForeground.read_packet(sizeof data, data);
    if (n == 0)
        return false;
    // The rest is zeroed so that fields beyond a short packet read as zero or null and not as
    // stack leftovers.
    std::memset(data + n, 0, sizeof data - n);
    packet::Header header;
    std::memcpy(&header, data, sizeof header);
    switch (header.command)
    {
    case packet::kCueReply: {
        const auto* reply = reinterpret_cast<const packet::CueReply*>(data);
        if (reply->cueId == cueId.load())
            OnFgCuePlaybackResponse(*reply);
        else
            DiscardCueReply(*reply);
        break;
    }
    case packet::kNextPlayBufferReply: {
        const auto* reply = reinterpret_cast<const packet::NextPlayBufferReply*>(data);
        if (reply->cueId == cueId.load())
        {
            // A null buffer marks the end of the stream. Buffers already queued still play;
            // MixPlainStream looks at streamEnded once the queue is empty.
            if (reply->buffer == nullptr)
                streamEnded = true;
            else if (playQueue.count() < 40)
                playQueue.push_back(reply->buffer);
            else
                bufferPool->PutBuffer(reply->buffer);
        }
        else if (reply->buffer != nullptr)
        {
            // The buffer belongs to an earlier cue, but this thread owns it now and must return it
            // or the pool would shrink.
            bufferPool->PutBuffer(reply->buffer);
        }
        break;
    }
    case packet::kLoopSettingsReply: {
        const auto* reply = reinterpret_cast<const packet::LoopSettingsReply*>(data);
        if (reply->cueId == cueId.load())
        {
            // The start is in seconds: 1.5 at a sample rate of 48000 becomes frame 72000.
            position = RoundToFrames(reply->start * sampleRate);
            duration = reply->duration;
            if (host != nullptr)
                host->OnFgLoopJsonChanged(reply->loopJson);
        }
        break;
    }
    case packet::kRecordingStopped: OnFgRecordingStopped(reinterpret_cast<const packet::TextReply*>(data)->text); break;
    case packet::kThreadExited: threadExited = true; break;
    case packet::kError: OnError(reinterpret_cast<const packet::TextReply*>(data)->text); break;
    case packet::kWarning: Log(reinterpret_cast<const packet::TextReply*>(data)->text); break;
    default: OnError(nullptr); break;
    }
    return true;
}

// Ends whatever was going on and leaves the processor in Error. The message may be null, as it is
// for an unknown command, and then nothing is logged.
void Lv2AudioFileProcessor::OnError(const char* message)
{
    fgResetPlaybackQueue();
    if (message != nullptr)
        Log(message);
    // A take that ended in an error is over: the recorder may start the next.
    afterTake = AfterTake::CueTake;
    SetState(ProcessorState::Error);
}

// Gives back everything a reply carries, since its receiver owns the buffers even when the cue is
// no longer wanted. The count is limited to the size of the array before it is used.
void Lv2AudioFileProcessor::DiscardCueReply(const packet::CueReply& reply)
{
    const std::size_t count = std::min<std::uint64_t>(reply.count, packet::kCueReplyBuffers);
    for (std::size_t i = 0; i < count; ++i)
        if (reply.buffers[i] != nullptr)
            bufferPool->PutBuffer(reply.buffers[i]);
    if (reply.loopBuffer != nullptr)
        fgReleaseLoopBuffer(reply.loopBuffer);
}

// Takes over the reply's buffers and starts or pauses playback. HandleOneReply has already matched
// the cue id; a state that no longer expects a cue still sends the buffers back.
void Lv2AudioFileProcessor::OnFgCuePlaybackResponse(const packet::CueReply& reply)
{
    if (!IsCueing(state))
    {
        bufferIndex = 0;
        DiscardCueReply(reply);
        return;
    }
    // Must come before the new loopBuffer is stored, as it releases the old one and empties the
    // queue that is filled below.
    fgResetPlaybackQueue();
    loopBuffer = reply.loopBuffer;
    loopParameters = reply.loopParameters;
    duration = reply.duration;
    // Built from the same values as the background thread's, so both agree frame for frame.
    loopInfo = LoopControlInfo(loopParameters, sampleRate, duration);
    loopType = loopInfo.loopType;
    bufferIndex = 0;
    position = reply.startFrame;
    const std::size_t count = std::min<std::uint64_t>(reply.count, packet::kCueReplyBuffers);
    for (std::size_t i = 0; i < count; ++i)
        if (reply.buffers[i] != nullptr)
            playQueue.push_back(reply.buffers[i]);
    // A stream shorter than the cue's buffers has already ended.
    streamEnded = loopType == 0 && count < packet::kCueReplyBuffers;
    // Checked before playback starts: a loop played from memory needs its whole span in the
    // buffer, or MixMemory would run past the valid frames in mid-loop.
    if ((loopType == 1 || loopType == 3) &&
        (loopBuffer == nullptr || loopBuffer->ValidFrames() < loopInfo.bufferLength))
    {
        OnUnderrunError();
        return;
    }
    // Play() and Pause() may have switched between the two cueing states while the reply was on
    // its way, so the state as it is now decides.
    if (state == ProcessorState::CuePausing)
        SetState(ProcessorState::Paused);
    else
        SetState(ProcessorState::Playing);
    blendFrames = 0;
    // NextLoopedStreamFrame captures the tail exactly at blendStart. With a blend from 900 to
    // 1000, a start at 950 skips that moment and would mix in an older loop's tail, so 100 frames
    // are cleared. A start at 900 captures normally and needs no clearing.
    if (loopType == 2 && loopInfo.blendStart < position && position < loopInfo.blendEnd)
    {
        // Playback starts inside a crossfade whose captured tail is silence.
        blendFrames = loopInfo.blendEnd - loopInfo.blendStart;
        std::fill_n(blendBuffer0.begin(), blendFrames, 0.0f);
        std::fill_n(blendBuffer1.begin(), blendFrames, 0.0f);
    }
    if (reply.flags & packet::CueReply::kLoopSettingsRefused)
        Log(kLoopRefused);
    if (host != nullptr)
        host->OnFgLoopJsonChanged(reply.loopJson);
}

// Tells the host that the take is saved, then carries out the one request that was waiting for it.
void Lv2AudioFileProcessor::OnFgRecordingStopped(const char* path)
{
    // Idle has to be set first: in StoppingRecording, the cue calls below would put themselves off
    // again instead of cueing.
    if (state != ProcessorState::Idle)
        SetState(ProcessorState::Idle);
    if (host != nullptr)
        host->OnProcessorRecordingComplete(path);
    // Both requests are copied and reset before they are acted on, so that they hold for this take
    // alone.
    const AfterTake after = afterTake;
    afterTake = AfterTake::CueTake;
    const bool play = playAfterRecording;
    playAfterRecording = false;
    switch (after)
    {
    case AfterTake::CueTake: CuePlayback(path, 0, !play); break;
    // A later Play() overrides a cue that asked to be paused: the cue pauses only if it asked for
    // that and play is false.
    case AfterTake::Cue: CuePlayback(currentPath.c_str(), afterTakeStartFrame, afterTakePaused && !play); break;
    case AfterTake::SetLoop:
        // Inactive, the settings still reach the host with the cue after Activate.
        if (activated)
            SetLoopParameters(currentPath, pendingLoopJson);
        else
            CuePlaybackWithLoop(currentPath.c_str(), pendingLoopJson.c_str(), 0, true);
        break;
    case AfterTake::CueWithLoop:
        CuePlaybackWithLoop(currentPath.c_str(), pendingLoopJson.c_str(), afterTakeStartFrame,
                            afterTakePaused && !play);
        break;
    }
}

}  // namespace vorn
