// The audio-thread side of the file engine: state machine, transport, the
// mix of streamed and looped audio, recording into pool buffers, activation.
#include "audiofile/Lv2AudioFileProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "audiofile/FrameCount.h"
#include "dsp/DbToGain.h"

namespace vorn {

namespace {

constexpr std::size_t kReservedLoopJson = 2048;
constexpr std::size_t kInitialPoolBuffers = 6;
constexpr long kDeactivatePollNs = 20000000L;  // 20 ms

constexpr const char* kFilenameTooLong = "Filename too long.";
constexpr const char* kCommandTooLarge = "Command size exceeds structure size";
constexpr const char* kLoopRefused =
    "Warning: the file's loop settings cannot be played on it (not finite, negative or past its end); "
    "it plays without the loop.";

bool IsCueing(ProcessorState s)
{
    return s == ProcessorState::CuePlaying || s == ProcessorState::CuePausing || s == ProcessorState::Playing;
}

void SleepResuming(long ns)
{
    timespec pause{0, ns};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
    {}
}

}  // namespace

void Lv2AudioFileProcessor::GainRamp::Set(float gain, bool immediate)
{
    if (immediate)
    {
        value = target = gain;
        increment = 0;
        remaining = 0;
        return;
    }
    if (target == gain)
        return;
    const float t = 0.1f * sampleRate;
    const auto n = static_cast<std::uint64_t>(t > 0 ? t : 0);
    remaining = n;
    if (n > 0)
    {
        target = gain;
        increment = (gain - value) / static_cast<float>(n);
    }
    else
    {
        value = target = gain;
        increment = 0;
    }
}

Lv2AudioFileProcessor::Lv2AudioFileProcessor(ILv2AudioFileProcessorHost* host, double sampleRate, int channels)
    : host(host), sampleRate(sampleRate), channels(channels == 2 ? 2 : 1)
{
    currentPath.reserve(kPathBufferBytes);
    cueLoopJson.reserve(kReservedLoopJson);
    pendingLoopJson.reserve(kReservedLoopJson);
    const auto rate = static_cast<std::uint64_t>(sampleRate > 0 && sampleRate < 1e7 ? sampleRate : 48000);
    bufferPool = std::make_shared<AudioFileBufferPool>(static_cast<std::size_t>(this->channels),
                                                       static_cast<std::size_t>(std::max<std::uint64_t>(rate / 10, 1)),
                                                       kInitialPoolBuffers);
    leftGain.sampleRate = rightGain.sampleRate = static_cast<float>(sampleRate);
    SetDbVolume(0, 0, true);
    const std::size_t blend = GetLoopBlendLength(sampleRate);
    blendBuffer0.assign(blend, 0.0f);
    blendBuffer1.assign(blend, 0.0f);
    fileReader.channels = this->channels;
    fileReader.sampleRate = sampleRate;
}

Lv2AudioFileProcessor::~Lv2AudioFileProcessor()
{
    Deactivate();
    if (loopBuffer != nullptr)
        loopBuffer->Release();
    while (playQueue.count() > 0)
        bufferPool->PutBuffer(playQueue.pop_front());
    if (recordBuffer != nullptr)
        bufferPool->PutBuffer(recordBuffer);
}

// --- small helpers ---------------------------------------------------------

void Lv2AudioFileProcessor::Log(const char* message)
{
    if (host != nullptr)
        host->LogProcessorError(message);
}

bool Lv2AudioFileProcessor::Send(const void* record, std::size_t length)
{
    return toBackground.write_packet(length, record);
}

bool Lv2AudioFileProcessor::PathFits(const char* path, std::size_t& length)
{
    length = path != nullptr ? std::strlen(path) : 0;
    return length <= kMaxPathLength;
}

void Lv2AudioFileProcessor::AssignPath(std::string& to, const char* path, std::size_t length)
{
    if (to.data() != path)
        to.assign(path != nullptr ? path : "", length);  // within the reserved capacity
}

void Lv2AudioFileProcessor::SetState(ProcessorState newState)
{
    if (newState == state)
        return;
    state = newState;
    if (host != nullptr)
        host->OnProcessorStateChanged(newState);
}

std::uint64_t Lv2AudioFileProcessor::QueuedFrames() const
{
    std::uint64_t frames = 0;
    auto& queue = const_cast<Fifo<AudioFileBuffer*, 40>&>(playQueue);
    // Walk the queue by rotating it (one thread, no allocation).
    const std::size_t n = queue.count();
    for (std::size_t i = 0; i < n; ++i)
    {
        AudioFileBuffer* b = queue.pop_front();
        frames += b->ValidFrames();
        queue.push_back(b);
    }
    return frames > bufferIndex ? frames - bufferIndex : 0;
}

// --- commands --------------------------------------------------------------

void Lv2AudioFileProcessor::fgCuePlayback(const char* path, std::size_t startFrame)
{
    packet::Cue record;
    record.command = packet::kCue;
    record.cueId = cueId.fetch_add(1) + 1;
    record.startFrame = startFrame;
    const std::size_t length = std::strlen(path);
    packet::CopyText(record.path, sizeof record.path, path);
    record.size = packet::SizeWithText(offsetof(packet::Cue, path), length);
    Send(&record, record.size);
}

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
    packet::PutPathAndLoopText(record, path, loopJson);
    Send(&record, record.size);
}

void Lv2AudioFileProcessor::fgStartRecording(const std::string& path, OutputFormat format)
{
    packet::StartRecording record;
    record.command = packet::kStartRecording;
    record.format = static_cast<std::uint32_t>(format);
    packet::CopyText(record.path, sizeof record.path, path);
    record.size = packet::SizeWithText(offsetof(packet::StartRecording, path), path.size());
    Send(&record, record.size);
}

void Lv2AudioFileProcessor::SendBufferToBackground()
{
    if (recordBuffer == nullptr)
        return;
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
    SendOwed();
}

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

void Lv2AudioFileProcessor::fgRequestNextPlayBuffer()
{
    packet::CueIdCommand record{sizeof(packet::CueIdCommand), packet::kNextPlayBuffer, cueId.load()};
    Send(&record, sizeof record);
}

void Lv2AudioFileProcessor::fgReleaseLoopBuffer(AudioFileBuffer* buffer)
{
    // Freed by the background thread, off the audio thread.
    packet::BufferCommand record{sizeof(packet::BufferCommand), packet::kReleaseBuffer, buffer};
    if (!Send(&record, sizeof record))
        buffer->Release();
}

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
    if (!Send(&record, sizeof record))
        logWriteAsked.store(false, std::memory_order_release);
}

void Lv2AudioFileProcessor::StopPlaying()
{
    packet::Header record{sizeof(packet::Header), packet::kStopPlaying};
    Send(&record, sizeof record);
    SetState(ProcessorState::Idle);
    cueId.fetch_add(1);
    fgResetPlaybackQueue();
}

void Lv2AudioFileProcessor::TakeRecordBuffer()
{
    recordBuffer = bufferPool->TakeBuffer();
    recordIndex = 0;
}

// --- transport -------------------------------------------------------------

void Lv2AudioFileProcessor::EndTakeFor(AfterTake after)
{
    afterTake = after;
    if (state == ProcessorState::Recording)
        StopRecording();
}

bool Lv2AudioFileProcessor::CuePlayback(const char* path, std::size_t startFrame, bool paused)
{
    std::size_t length = 0;
    if (!PathFits(path, length))
    {
        Log(kFilenameTooLong);
        return false;
    }
    cuePending = false;
    if (currentPath != std::string_view(path != nullptr ? path : "", length))
        AssignPath(currentPath, path, length);
    if (!activated)
    {
        KeepCue(startFrame, false);
        return true;
    }
    switch (state)
    {
    case ProcessorState::Recording:
    case ProcessorState::StoppingRecording:
        // The take is saved first; this cue follows (OnFgRecordingStopped).
        afterTakeStartFrame = startFrame;
        afterTakePaused = paused;
        EndTakeFor(AfterTake::Cue);
        return true;
    case ProcessorState::Paused:
    case ProcessorState::Playing: StopPlaying(); break;
    default: break;
    }
    if (currentPath.empty())
    {
        SetState(ProcessorState::Idle);
        return true;
    }
    streamEnded = false;
    fgCuePlayback(currentPath.c_str(), startFrame);
    position = startFrame;
    SetState(paused ? ProcessorState::CuePausing : ProcessorState::CuePlaying);
    return true;
}

bool Lv2AudioFileProcessor::LoopCommandFits(const char* path, const char* loopJson, std::size_t& pathLength)
{
    if (!PathFits(path, pathLength))
    {
        Log(kFilenameTooLong);
        return false;
    }
    const std::size_t jsonLength = loopJson != nullptr ? std::strlen(loopJson) : 0;
    // The path, the text and their two NULs share one command's data area.
    if (jsonLength > kMaxLoopJsonLength || pathLength + jsonLength + 2 > packet::kLoopDataCapacity)
    {
        Log(kCommandTooLarge);
        return false;
    }
    return true;
}

void Lv2AudioFileProcessor::KeepCue(std::size_t startFrame, bool withLoop)
{
    cuePending = true;
    pendingStartFrame = startFrame;
    pendingWithLoop = withLoop;
}

void Lv2AudioFileProcessor::CarryOutPendingCue()
{
    cuePending = false;
    if (pendingWithLoop)
        CuePlaybackWithLoop(currentPath.c_str(), cueLoopJson.c_str(), pendingStartFrame, true);
    else
        CuePlayback(currentPath.c_str(), pendingStartFrame, true);
}

bool Lv2AudioFileProcessor::CuePlaybackWithLoop(const char* path, const char* loopJson, std::size_t startFrame,
                                                bool paused)
{
    std::size_t length = 0;
    if (!LoopCommandFits(path, loopJson, length))
        return false;
    AssignPath(currentPath, path, length);
    cuePending = false;
    if (state == ProcessorState::Recording || state == ProcessorState::StoppingRecording)
    {
        // The take is saved first; this cue follows (OnFgRecordingStopped).
        if (pendingLoopJson.data() != loopJson)
            pendingLoopJson.assign(loopJson != nullptr ? loopJson : "");  // within the reserved capacity
        afterTakeStartFrame = startFrame;
        afterTakePaused = paused;
        EndTakeFor(AfterTake::CueWithLoop);
        return true;
    }
    if (cueLoopJson.data() != loopJson)
        cueLoopJson.assign(loopJson != nullptr ? loopJson : "");  // within the reserved capacity
    if (!activated)
    {
        KeepCue(startFrame, true);
        return true;
    }
    if (state == ProcessorState::Paused || state == ProcessorState::Playing)
        StopPlaying();
    if (currentPath.empty())
    {
        SetState(ProcessorState::Idle);
        return true;
    }
    streamEnded = false;
    fgCueWithLoop(currentPath.c_str(), cueLoopJson.c_str(), startFrame);
    position = startFrame;
    SetState(paused ? ProcessorState::CuePausing : ProcessorState::CuePlaying);
    return true;
}

bool Lv2AudioFileProcessor::SetPath(const char* path)
{
    std::size_t length = 0;
    if (!PathFits(path, length))
    {
        Log(kFilenameTooLong);
        return false;
    }
    if (currentPath == std::string_view(path != nullptr ? path : "", length))
        return true;
    AssignPath(currentPath, path, length);
    if (activated)
        fgResetPlaybackQueue();
    else
        KeepCue(0, false);
    return true;
}

void Lv2AudioFileProcessor::Play()
{
    switch (state)
    {
    case ProcessorState::Idle:
    case ProcessorState::Error: CuePlayback(currentPath.c_str(), 0, true); break;
    case ProcessorState::Recording:
        StopRecording();
        playAfterRecording = true;
        break;
    case ProcessorState::StoppingRecording: playAfterRecording = true; break;
    case ProcessorState::CuePlaying: SetState(ProcessorState::CuePausing); break;
    case ProcessorState::CuePausing: SetState(ProcessorState::CuePlaying); break;
    case ProcessorState::Paused: SetState(ProcessorState::Playing); break;
    case ProcessorState::Playing: SetState(ProcessorState::Paused); break;
    }
}

void Lv2AudioFileProcessor::Pause()
{
    switch (state)
    {
    case ProcessorState::Recording:
        StopRecording();
        playAfterRecording = false;
        break;
    case ProcessorState::StoppingRecording: playAfterRecording = false; break;
    case ProcessorState::CuePlaying: SetState(ProcessorState::CuePausing); break;
    case ProcessorState::Playing: SetState(ProcessorState::Paused); break;
    default: break;
    }
}

void Lv2AudioFileProcessor::Stop()
{
    switch (state)
    {
    case ProcessorState::Recording: StopRecording(); break;
    case ProcessorState::CuePlaying:
    case ProcessorState::CuePausing:
    case ProcessorState::Paused:
    case ProcessorState::Playing: StopPlaying(); break;
    case ProcessorState::Error: SetState(ProcessorState::Idle); break;
    default: break;
    }
}

bool Lv2AudioFileProcessor::StartRecording(const std::string& path, OutputFormat format)
{
    if (path.size() > kMaxPathLength)
    {
        Log(kFilenameTooLong);
        return false;
    }
    switch (state)
    {
    case ProcessorState::Recording:
    case ProcessorState::StoppingRecording: return false;
    case ProcessorState::CuePlaying:
    case ProcessorState::CuePausing:
    case ProcessorState::Paused:
    case ProcessorState::Playing: StopPlaying(); break;
    case ProcessorState::Error: SetState(ProcessorState::Idle); break;
    default: break;
    }
    if (!activated)
    {
        Log("Cannot record when not activated.");
        return false;
    }
    playAfterRecording = false;
    afterTake = AfterTake::CueTake;
    cuePending = false;  // the take is cued when it is saved
    if (recordBuffer != nullptr)
        bufferPool->PutBuffer(recordBuffer);
    TakeRecordBuffer();
    position = 0;
    // Whatever the ring still owed belonged to a take that ended in an error.
    silenceOwed = 0;
    stopOwed = false;
    framesLost = 0;
    fgStartRecording(path, format);
    SetState(ProcessorState::Recording);
    return true;
}

void Lv2AudioFileProcessor::StopRecording()
{
    if (state != ProcessorState::Recording)
        return;
    SendBufferToBackground();
    // Never lost: a full ring gets it again each block (HandleMessages).
    stopOwed = true;
    SendOwed();
    SetState(ProcessorState::StoppingRecording);
}

bool Lv2AudioFileProcessor::SetLoopParameters(const std::string& path, const std::string& loopJson)
{
    std::size_t length = 0;
    if (!LoopCommandFits(path.c_str(), loopJson.c_str(), length))
        return false;
    if (!activated)
    {
        Log("Cannot set loop parameters when not activated.");
        return false;
    }
    AssignPath(currentPath, path.c_str(), path.size());
    cuePending = false;
    if (state == ProcessorState::Recording || state == ProcessorState::StoppingRecording)
    {
        pendingLoopJson.assign(loopJson);
        EndTakeFor(AfterTake::SetLoop);
        return true;
    }
    packet::Header stop{sizeof(packet::Header), packet::kStopPlaying};
    Send(&stop, sizeof stop);
    streamEnded = false;
    fgSetLoopParameters(currentPath.c_str(), loopJson.c_str());
    SetState(ProcessorState::CuePausing);
    return true;
}

void Lv2AudioFileProcessor::SetDbVolume(float db, float pan, bool immediate)
{
    if (db == lastDb && pan == lastPan && !immediate)
        return;
    const float p = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
    float g;
    if (std::isnan(db) || db < -120)
    {
        g = 0;
        lastDb = -120;
    }
    else
    {
        g = db == -120 ? 0.0f : DbToGain(db);
        lastDb = db;
    }
    lastPan = pan;
    const float left = p < 0 ? g : (1 - p) * g;
    const float right = p < 0 ? (1 + p) * g : g;
    leftGain.Set(left, immediate);
    rightGain.Set(right, immediate);
}

// --- replies ---------------------------------------------------------------

void Lv2AudioFileProcessor::HandleMessages()
{
    if (silenceOwed > 0 || stopOwed)
        SendOwed();
    if (cuePending && activated && state != ProcessorState::Recording && state != ProcessorState::StoppingRecording)
        CarryOutPendingCue();
    // Every reply that has arrived: a long block asks for several buffers.
    for (std::size_t i = 0; i < kMaxRepliesPerBlock && HandleOneReply(); ++i)
    {}
}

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
    alignas(8) std::uint8_t data[packet::kLargestReply];
    const std::size_t n = toForeground.read_packet(sizeof data, data);
    if (n == 0)
        return false;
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
            if (reply->buffer == nullptr)
                streamEnded = true;
            else if (playQueue.count() < 40)
                playQueue.push_back(reply->buffer);
            else
                bufferPool->PutBuffer(reply->buffer);
        }
        else if (reply->buffer != nullptr)
        {
            bufferPool->PutBuffer(reply->buffer);
        }
        break;
    }
    case packet::kLoopSettingsReply: {
        const auto* reply = reinterpret_cast<const packet::LoopSettingsReply*>(data);
        if (reply->cueId == cueId.load())
        {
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

void Lv2AudioFileProcessor::OnError(const char* message)
{
    fgResetPlaybackQueue();
    if (message != nullptr)
        Log(message);
    // A take that ended in an error is over: the recorder may start the next.
    afterTake = AfterTake::CueTake;
    SetState(ProcessorState::Error);
}

void Lv2AudioFileProcessor::DiscardCueReply(const packet::CueReply& reply)
{
    const std::size_t count = std::min<std::uint64_t>(reply.count, packet::kCueReplyBuffers);
    for (std::size_t i = 0; i < count; ++i)
        if (reply.buffers[i] != nullptr)
            bufferPool->PutBuffer(reply.buffers[i]);
    if (reply.loopBuffer != nullptr)
        fgReleaseLoopBuffer(reply.loopBuffer);
}

void Lv2AudioFileProcessor::OnFgCuePlaybackResponse(const packet::CueReply& reply)
{
    if (!IsCueing(state))
    {
        bufferIndex = 0;
        DiscardCueReply(reply);
        return;
    }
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
    if ((loopType == 1 || loopType == 3) &&
        (loopBuffer == nullptr || loopBuffer->ValidFrames() < loopInfo.bufferLength))
    {
        OnUnderrunError();
        return;
    }
    if (state == ProcessorState::CuePausing)
        SetState(ProcessorState::Paused);
    else
        SetState(ProcessorState::Playing);
    blendFrames = 0;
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

void Lv2AudioFileProcessor::OnFgRecordingStopped(const char* path)
{
    if (state != ProcessorState::Idle)
        SetState(ProcessorState::Idle);
    if (host != nullptr)
        host->OnProcessorRecordingComplete(path);
    const AfterTake after = afterTake;
    afterTake = AfterTake::CueTake;
    const bool play = playAfterRecording;
    playAfterRecording = false;
    switch (after)
    {
    case AfterTake::CueTake: CuePlayback(path, 0, !play); break;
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

// --- recording -------------------------------------------------------------

void Lv2AudioFileProcessor::Record(const float* input, float gain, std::size_t frames)
{
    Record(input, nullptr, gain, frames);
}

void Lv2AudioFileProcessor::Record(const float* left, const float* right, float gain, std::size_t frames)
{
    if (state != ProcessorState::Recording)
        return;
    if (recordBuffer == nullptr)
        TakeRecordBuffer();
    position += frames;
    std::size_t done = 0;
    while (done < frames)
    {
        const std::size_t room = recordBuffer->Capacity() - recordIndex;
        const std::size_t n = std::min(room, frames - done);
        float* l = recordBuffer->Channel(0) + recordIndex;
        for (std::size_t i = 0; i < n; ++i)
            l[i] = left[done + i] * gain;
        if (channels == 2)
        {
            const float* source = right != nullptr ? right : left;
            float* r = recordBuffer->Channel(1) + recordIndex;
            for (std::size_t i = 0; i < n; ++i)
                r[i] = source[done + i] * gain;
        }
        recordIndex += n;
        done += n;
        if (recordIndex == recordBuffer->Capacity())
        {
            SendBufferToBackground();
            TakeRecordBuffer();
        }
    }
}

// --- playback --------------------------------------------------------------

void Lv2AudioFileProcessor::Play(float* output, std::size_t frames)
{
    Mix<1>(output, nullptr, frames);
}

void Lv2AudioFileProcessor::Play(float* left, float* right, std::size_t frames)
{
    if (channels == 1)
        Mix<1>(left, nullptr, frames);  // a one-channel engine plays into `left` only
    else
        Mix<2>(left, right, frames);
}

template <int Channels>
void Lv2AudioFileProcessor::Mix(float* left, float* right, std::size_t frames)
{
    std::size_t done = 0;
    while (done < frames && state == ProcessorState::Playing)
    {
        bool stop = false;
        std::size_t n;
        float* l = left + done;
        float* r = Channels == 2 ? right + done : nullptr;
        const bool fromMemory = loopType == 1 || (loopType == 3 && position >= loopInfo.loopStartFrame);
        if (fromMemory)
            n = MixMemory<Channels>(l, r, frames - done);
        else if (loopType == 0)
            n = MixPlainStream<Channels>(l, r, frames - done, stop);
        else
            n = MixLoopedStream<Channels>(l, r, frames - done, stop);
        done += n;
        if (stop || n == 0)
            break;
    }
}

template <int Channels>
std::size_t Lv2AudioFileProcessor::MixMemory(float* left, float* right, std::size_t frames)
{
    const AudioFileBuffer* buffer = loopBuffer;
    const LoopControlInfo& info = loopInfo;
    if (buffer == nullptr || info.loopLength == 0)
    {
        OnUnderrunError();
        return 0;
    }
    const float* c0 = buffer->Channel(0);
    const float* c1 = Channels == 2 && buffer->ChannelCount() >= 2 ? buffer->Channel(1) : c0;
    const std::uint64_t length = buffer->ValidFrames();
    const float blendLength = static_cast<float>(info.blendEnd - info.blendStart);
    for (std::size_t i = 0; i < frames; ++i)
    {
        if (position >= info.blendEnd)
            position -= info.loopLength;
        const std::uint64_t k = position - info.bufferStart;
        if (position < info.bufferStart || k >= length)
        {
            // Cannot happen with loop info built as the background thread
            // built it; never read outside the buffer.
            OnUnderrunError();
            return i;
        }
        float s0, s1;
        if (position < info.blendStart)
        {
            s0 = c0[k];
            s1 = c1[k];
        }
        else
        {
            const float d = static_cast<float>(position - info.blendStart) / blendLength;
            const std::uint64_t back = k - info.loopLength;
            if (k < info.loopLength)
            {
                OnUnderrunError();
                return i;
            }
            s0 = (1 - d) * c0[k] + d * c0[back];
            s1 = (1 - d) * c1[k] + d * c1[back];
        }
        AddFrame<Channels>(left, right, i, s0, s1);
    }
    return frames;
}

template <int Channels>
void Lv2AudioFileProcessor::AddFrame(float* left, float* right, std::size_t i, float s0, float s1)
{
    left[i] += leftGain.Next() * s0;
    if constexpr (Channels == 2)
        right[i] += rightGain.Next() * s1;
    ++position;
}

bool Lv2AudioFileProcessor::AdvanceFrontBuffer()
{
    bufferPool->PutBuffer(playQueue.pop_front());
    bufferIndex = 0;
    fgRequestNextPlayBuffer();
    return playQueue.count() > 0;
}

bool Lv2AudioFileProcessor::NextStreamFrame(float& l, float& r)
{
    while (playQueue.count() > 0)
    {
        AudioFileBuffer* front = playQueue.front();
        if (bufferIndex < front->ValidFrames())
        {
            l = front->Channel(0)[bufferIndex];
            r = front->ChannelCount() >= 2 ? front->Channel(1)[bufferIndex] : l;
            ++bufferIndex;
            return true;
        }
        if (!AdvanceFrontBuffer())
            return false;
    }
    return false;
}

template <int Channels>
std::size_t Lv2AudioFileProcessor::MixPlainStream(float* left, float* right, std::size_t frames, bool& stop)
{
    std::size_t i = 0;
    while (i < frames)
    {
        // Whole runs of the front buffer at a time.
        if (playQueue.count() > 0 && bufferIndex >= playQueue.front()->ValidFrames())
            AdvanceFrontBuffer();
        if (playQueue.count() == 0)
        {
            stop = true;
            if (streamEnded)
            {
                // The end of the file: rewound and paused.
                SetState(ProcessorState::Idle);
                CuePlayback(currentPath.c_str(), 0, true);
            }
            else if (Channels == 2)
            {
                OnUnderrunError();  // the decoder fell behind
            }
            // One channel waits for the stream instead.
            return i;
        }
        const AudioFileBuffer* front = playQueue.front();
        const std::size_t n = std::min<std::uint64_t>(frames - i, front->ValidFrames() - bufferIndex);
        const float* s0 = front->Channel(0) + bufferIndex;
        for (std::size_t k = 0; k < n; ++k)
            left[i + k] += leftGain.Next() * s0[k];
        if constexpr (Channels == 2)
        {
            const float* s1 = front->ChannelCount() >= 2 ? front->Channel(1) + bufferIndex : s0;
            for (std::size_t k = 0; k < n; ++k)
                right[i + k] += rightGain.Next() * s1[k];
        }
        bufferIndex += n;
        position += n;
        i += n;
    }
    return frames;
}

template <int Channels>
std::size_t Lv2AudioFileProcessor::MixLoopedStream(float* left, float* right, std::size_t frames, bool& stop)
{
    for (std::size_t i = 0; i < frames; ++i)
    {
        if (loopType == 3 && position == loopInfo.loopStartFrame)
            return i;  // the memory path takes over
        float s0, s1;
        if (!NextLoopedStreamFrame(s0, s1))
        {
            stop = true;
            OnUnderrunError();
            return i;
        }
        AddFrame<Channels>(left, right, i, s0, s1);
    }
    return frames;
}

bool Lv2AudioFileProcessor::NextLoopedStreamFrame(float& s0, float& s1)
{
    const LoopControlInfo& info = loopInfo;
    if (position < info.blendStart)
        return NextStreamFrame(s0, s1);
    if (position >= info.blendEnd)
    {
        position -= info.loopLength;
        return position < info.blendStart && NextStreamFrame(s0, s1);
    }
    const std::uint64_t blendLength = info.blendEnd - info.blendStart;
    if (position == info.blendStart)
    {
        // Capture the file's continuation past the loop end; the stream
        // then carries on from the loop's start.
        blendFrames = blendLength;
        for (std::uint64_t j = 0; j < blendLength; ++j)
            if (!NextStreamFrame(blendBuffer0[j], blendBuffer1[j]))
                return false;
    }
    float n0, n1;
    if (!NextStreamFrame(n0, n1))
        return false;
    const std::uint64_t j = position - info.blendStart;
    const float d = static_cast<float>(j) / static_cast<float>(blendLength);
    s0 = d * n0 + (1 - d) * blendBuffer0[j];
    s1 = d * n1 + (1 - d) * blendBuffer1[j];
    return true;
}

// --- activation ------------------------------------------------------------

void Lv2AudioFileProcessor::Activate()
{
    if (activated)
        return;
    activated = true;
    threadExited = false;
    quitting = false;
    SetDbVolume(lastDb, lastPan, true);
    backgroundThread = std::make_unique<std::thread>([this] { ThreadBody(); });
}

void Lv2AudioFileProcessor::Deactivate()
{
    if (!activated)
        return;
    // A running take is finished, never dropped; the thread converts it before it ends.
    if (state == ProcessorState::Recording)
        StopRecording();
    activated = false;
    // The file is cued again at its start after the next Activate, unless a
    // cue is made before (the end of a take below makes one).
    KeepCue(0, false);
    quitting = true;
    cueId.fetch_add(1);  // whatever is being decoded is stale now
    const packet::Header quit{sizeof(packet::Header), packet::kQuit};
    // Behind the take's last silence and its stop, when the ring still owes them.
    bool quitSent = SendOwed() && Send(&quit, sizeof quit);
    while (!threadExited)
    {
        HandleMessages();
        if (threadExited)
            break;
        if (!quitSent)
            quitSent = SendOwed() && Send(&quit, sizeof quit);
        SleepResuming(kDeactivatePollNs);
    }
    backgroundThread->join();
    backgroundThread.reset();

    // Commands the thread never read: their buffers go home.
    alignas(8) std::uint8_t data[packet::kLargestCommand];
    while (std::size_t n = toBackground.next_packet_length())
    {
        if (n > sizeof data)
            break;
        toBackground.read_packet(sizeof data, data);
        packet::Header header;
        std::memcpy(&header, data, sizeof header);
        if (header.command == packet::kWriteBuffer)
            bufferPool->PutBuffer(reinterpret_cast<packet::WriteBuffer*>(data)->buffer);
        else if (header.command == packet::kReleaseBuffer)
            reinterpret_cast<packet::BufferCommand*>(data)->buffer->Release();
    }
    if (loopBuffer != nullptr)
        loopBuffer->Release();
    loopBuffer = nullptr;
    while (playQueue.count() > 0)
        bufferPool->PutBuffer(playQueue.pop_front());
    bufferIndex = 0;
    if (recordBuffer != nullptr)
        bufferPool->PutBuffer(recordBuffer);
    recordBuffer = nullptr;
    recordIndex = 0;
    silenceOwed = 0;
    stopOwed = false;
    SetState(ProcessorState::Idle);
    cuePending = !currentPath.empty();
}

#ifdef VORN_SEAMS
void Lv2AudioFileProcessor::Test_SetFileData(std::vector<float> left, std::vector<float> right)
{
    fileReader.Test_SetFileData(std::move(left), std::move(right));
}
#endif

}  // namespace vorn
