// The file engine's audio-thread side (Lv2AudioFileProcessor): transport: cue, play, pause, stop, record, loop
// settings, volume.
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

// --- transport -------------------------------------------------------------

void Lv2AudioFileProcessor::EndTakeFor(AfterTake after)
{
    // Stored even if the take is already being saved, so the latest request replaces an earlier
    // one and the stop is sent just once.
    afterTake = after;
    if (state == ProcessorState::Recording)
        StopRecording();
}

// True means that the cue was accepted, not that it has started: it may be kept until activation
// or until a take is saved. False means the path is too long, and nothing has changed.
bool Lv2AudioFileProcessor::CuePlayback(const char* path, std::size_t startFrame, bool paused)
{
    std::size_t length = 0;
    if (!PathFits(path, length))
    {
        Log(kFilenameTooLong);
        return false;
    }
    cuePending = false;
    // Several callers pass currentPath.c_str() itself, so an equal path is left alone and not
    // assigned from its own memory.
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
    // A cue still waiting for its reply needs no stop, as the new id drawn in fgCuePlayback makes
    // that reply stale.
    case ProcessorState::Paused:
    case ProcessorState::Playing: StopPlaying(); break;
    default: break;
    }
    // An empty path is a valid way to unload the file: there is nothing to cue, so the processor
    // goes idle.
    if (currentPath.empty())
    {
        SetState(ProcessorState::Idle);
        return true;
    }
    streamEnded = false;
    fgCuePlayback(currentPath.c_str(), startFrame);
    // Shows the wanted position at once; the reply later sets it again from its own startFrame.
    position = startFrame;
    SetState(paused ? ProcessorState::CuePausing : ProcessorState::CuePlaying);
    return true;
}

// Checks both texts before anything is changed, so a refused command leaves the current path and
// state as they were. Also gives back the path's length; a null loopJson counts as empty.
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

// Holds a single cue, so a later one replaces it. The path is not stored here but taken from
// currentPath when the cue is carried out.
void Lv2AudioFileProcessor::KeepCue(std::size_t startFrame, bool withLoop)
{
    cuePending = true;
    pendingStartFrame = startFrame;
    pendingWithLoop = withLoop;
}

// Replays the kept cue through the normal calls, paused, so that nothing starts to sound merely
// because the processor became active.
void Lv2AudioFileProcessor::CarryOutPendingCue()
{
    cuePending = false;
    if (pendingWithLoop)
        CuePlaybackWithLoop(currentPath.c_str(), cueLoopJson.c_str(), pendingStartFrame, true);
    else
        CuePlayback(currentPath.c_str(), pendingStartFrame, true);
}

// Works like CuePlayback but carries loop settings. The text is kept in pendingLoopJson while a
// take is being finished and in cueLoopJson otherwise.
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
    // CarryOutPendingCue passes cueLoopJson's own text back in; comparing the pointers avoids
    // assigning the string to itself.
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
    // Setting the same path again returns before the queue is touched, so it does not disturb
    // playback.
    if (currentPath == std::string_view(path != nullptr ? path : "", length))
        return true;
    AssignPath(currentPath, path, length);
    // While active this cues nothing; it drops the old file's buffers. While inactive the new path
    // is kept as a cue from frame 0.
    if (activated)
        fgResetPlaybackQueue();
    else
        KeepCue(0, false);
    return true;
}

// Works as a toggle. During a cue it changes what will happen when the reply arrives, and during a
// take it asks for playback once the take is saved.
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

// Unlike Play(), this does not resume: calling it again while paused changes nothing. During a
// take it withdraws an earlier wish to play the result.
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

// Starts a take, ending playback first. Returns false if a take is running or still being saved,
// if the path is too long or if the processor is inactive.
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
    // Requests left from an earlier take are cleared; by default the new take itself is cued when
    // it is saved.
    playAfterRecording = false;
    afterTake = AfterTake::CueTake;
    cuePending = false;  // the take is cued when it is saved
    // A take that ended in an error can leave its buffer behind, and TakeRecordBuffer would
    // overwrite the pointer.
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

// Sends the last, partly filled buffer before the stop so that the end of the take is kept. The
// state stays StoppingRecording until kRecordingStopped or an error arrives.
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

// Applies new loop settings to a file and leaves it cueing towards a pause. During a take the
// settings are kept and applied after it is saved; while inactive they are refused.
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
    // The stop goes into the ring ahead of the new settings. Mixing ends with the change to
    // CuePausing below, since Mix runs only while Playing.
    packet::Header stop{sizeof(packet::Header), packet::kStopPlaying};
    Send(&stop, sizeof stop);
    streamEnded = false;
    fgSetLoopParameters(currentPath.c_str(), loopJson.c_str());
    SetState(ProcessorState::CuePausing);
    return true;
}

// Turns a level in dB and a pan from -1 to 1 into the two channel gains. Without immediate,
// unchanged values return early.
void Lv2AudioFileProcessor::SetDbVolume(float db, float pan, bool immediate)
{
    if (db == lastDb && pan == lastPan && !immediate)
        return;
    // A pan that is not a number counts as centre, and one out of range is limited to the nearest
    // side.
    const float p = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
    float g;
    if (std::isnan(db) || db < -120)
    {
        g = 0;
        lastDb = -120;
    }
    else
    {
        // -120 dB is the floor and means true silence, not merely a very small gain.
        g = db == -120 ? 0.0f : DbToGain(db);
        lastDb = db;
    }
    lastPan = pan;
    // Panning lowers the opposite side and leaves the near one at full gain: a pan of 0.25 gives
    // 0.75 g on the left and g on the right, and centre gives g on both.
    const float left = p < 0 ? g : (1 - p) * g;
    const float right = p < 0 ? (1 + p) * g : g;
    leftGain.Set(left, immediate);
    rightGain.Set(right, immediate);
}

}  // namespace vorn
