// The play/record engine behind the file player (two channels) and the mono
// and stereo recorders. The owning plug-in drives it from its run callback:
// HandleMessages once per block, Record with the input, Play to add file audio
// to the outputs, and the transport calls from its buttons and properties.
// Everything slow (decoding, loop buffers, writing and converting takes) runs
// on one background thread per active engine; the two sides talk through two
// packet rings, an atomic cue counter and the lock-free buffer pool, and audio
// moves in pool buffers of a tenth of a second.
//
// Audio-thread calls never allocate while the pool has buffers and take no
// lock: the rings are lock-free, so the audio thread never waits for the
// background thread while it writes or reads a file. Per block, every reply
// that has arrived is handled (up to kMaxRepliesPerBlock), so playback keeps
// up at any block length up to 16,384 frames; one command is sent per 0.1 s
// buffer crossed. Nothing throws out of them: refused input is logged
// through LogProcessorError.
//
// Takes are never lost: a cue or a loop change during a take ends the take
// first (and is carried out once the take is saved); each take reserves its
// final name, "-1", "-2", ... when taken; a take that cannot be converted is
// kept as a float WAV beside its target (or where it was written) and
// reported; Deactivate finishes a running take and waits for its conversion.
// A buffer the full command ring cannot take is written as silence of the
// same length (the take keeps its timing) and reported once, with the
// seconds lost, when the take ends; a stop the ring cannot take is sent again
// each block until it is.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/AudioFileBufferManager.h"
#include "audiofile/BgFileReader.h"
#include "audiofile/Fifo.h"
#include "audiofile/FileEnginePackets.h"
#include "audiofile/LoopSettings.h"
#include "audiofile/RecordingTake.h"
#include "audiofile/VornRingBuffer.h"

namespace vorn {

enum class ProcessorState : std::int32_t
{
    Idle = 0,
    Recording = 1,
    StoppingRecording = 2,
    CuePlaying = 3,
    CuePausing = 4,
    Paused = 5,
    Playing = 6,
    Error = 7,
};

// Implemented by the plug-in that owns an engine. Slots 1 to 3 (and 0) are
// called on the audio thread and must not block; 4 and 5 on the background
// thread, where they may.
class ILv2AudioFileProcessorHost
{
public:
    // A refused call (an over-long path or loop text), a background error
    // (the text of the Error state, a kept take's path among them) or a
    // warning (loop settings that cannot be played on the file).
    virtual void LogProcessorError(const char* message) = 0;
    // After every change of state.
    virtual void OnProcessorStateChanged(ProcessorState state) = 0;
    // A take is saved; `path` is the file actually written (valid during the call).
    virtual void OnProcessorRecordingComplete(const char* path) = 0;
    // The loop settings text in effect for the cued file, possibly empty.
    virtual void OnFgLoopJsonChanged(const char* loopJson) = 0;
    // [background] The stored loop settings of `path`, empty for defaults.
    virtual std::string bgGetLoopJson(const std::string& path) = 0;
    // [background] Stores (or, when empty, deletes) the loop settings of `path`.
    virtual void bgSaveLoopJson(const std::string& path, const std::string& loopJson) = 0;
    // [background] After each command: the owner writes what its audio thread
    // queued for the log.
    virtual void bgWriteQueuedLog() {}

protected:
    ~ILv2AudioFileProcessorHost() = default;
};

class Lv2AudioFileProcessor
{
public:
    // [audio] Has the background thread write what the audio thread queued
    // for the log (the owner's bgWriteQueuedLog), for owners without a worker.
    void AskToWriteLog();
    // Paths the rings carry: at most this many bytes.
    static constexpr std::size_t kMaxPathLength = kMaxPathBytes;
    // Loop settings texts a cue can carry back: at most this many bytes.
    static constexpr std::size_t kMaxLoopJsonLength = 1023;
    // Buffers on their way per cue (about two seconds).
    static constexpr std::size_t kCueBuffers = 20;
    // Replies one HandleMessages handles at most (a block of 16,384 frames
    // asks for four buffers at 48 kHz, sixteen at 8 kHz).
    static constexpr std::size_t kMaxRepliesPerBlock = 64;
    // Free buffers the background thread tops the pool up to when a take
    // starts (half a second or more of recording before any is written back).
    static constexpr std::size_t kRecordingReserve = 10;

    // `host` may be null; `channels` is 1 or 2.
    Lv2AudioFileProcessor(ILv2AudioFileProcessorHost* host, double sampleRate, int channels);
    virtual ~Lv2AudioFileProcessor();
    Lv2AudioFileProcessor(const Lv2AudioFileProcessor&) = delete;
    Lv2AudioFileProcessor& operator=(const Lv2AudioFileProcessor&) = delete;

    // [host's activate] Starts the background thread.
    void Activate();
    // [host's deactivate] Ends a running take (and waits for its conversion),
    // stops the background thread and leaves the engine Idle; the file set
    // is cued again after the next Activate.
    void Deactivate();
    bool IsActivated() const { return activated; }

    // Handles every reply of the background thread that has arrived (at most
    // kMaxRepliesPerBlock) and sends what a full ring refused before; once
    // per block, before the other calls.
    void HandleMessages();

    // Cues `path` for playback from `startFrame` (0: where the file's loop
    // settings start it), paused or playing. During a take the take is ended
    // first and the cue follows once it is saved. Inactive, the path and the
    // start frame are kept and cued paused by the first block after Activate
    // (playback never starts by itself). False (logged
    // "Filename too long.") for a path longer than kMaxPathLength; nothing changes then.
    bool CuePlayback(const char* path, std::size_t startFrame, bool paused);
    void CuePlayback() { CuePlayback(currentPath.c_str(), 0, true); }

    void Play();  // play/pause toggle
    void Pause();
    void Stop();

    // Starts a take into `path` (the extension is the caller's) in `format`,
    // from Idle, Error or playback. False when refused (a path longer than
    // kMaxPathLength, logged "Filename too long.").
    bool StartRecording(const std::string& path, OutputFormat format);
    void StopRecording();

    // While Recording: stores input x gain.
    void Record(const float* input, float gain, std::size_t frames);
    void Record(const float* left, const float* right, float gain, std::size_t frames);

    // While Playing: adds the file's samples x the playback gains.
    void Play(float* output, std::size_t frames);
    void Play(float* left, float* right, std::size_t frames);

    // Playback gain in dB (0 at -120 and below) and pan in [-1, 1]; glides
    // over 0.1 s unless `immediate`.
    void SetDbVolume(float db, float pan, bool immediate);

    // New loop settings for `path`: stored through the host, then the file is
    // cued paused at the settings' start. During a take the take is ended
    // first. False (logged) when inactive, or when the text is longer than
    // kMaxLoopJsonLength or does not fit one command with the path
    // ("Command size exceeds structure size").
    bool SetLoopParameters(const std::string& path, const std::string& loopJson);

    void SetState(ProcessorState state);
    // Sets the file without cueing it while active (the queued playback is
    // dropped); inactive, the file is cued after Activate. Refused (false) like CuePlayback.
    bool SetPath(const char* path);
    // CuePlayback with the file's loop settings given rather than asked of
    // the host (a restore brings them back this way in hosts that keep none);
    // they are stored through the host as SetLoopParameters stores them.
    // Inactive, the cue is kept like CuePlayback's. Refused (false, logged)
    // like SetLoopParameters for a path or text that is too long.
    bool CuePlaybackWithLoop(const char* path, const char* loopJson, std::size_t startFrame, bool paused);

    // [audio] The engine's state, the position in frames (playback: the next
    // file frame; recording: frames recorded) and the cued file's length in seconds.
    ProcessorState GetState() const { return state; }
    std::uint64_t GetPosition() const { return position; }
    double GetDuration() const { return duration; }
    const std::string& GetPath() const { return currentPath; }
    // [audio] Frames waiting in the play queue (streamed playback).
    std::uint64_t QueuedFrames() const;
    // [audio] The background thread has sent the last buffer of the file (plain playback).
    bool StreamEnded() const { return streamEnded; }
    // [audio] The current cue's loop in frames (loop type 0: none).
    const LoopControlInfo& GetLoopInfo() const { return loopInfo; }
    int GetChannels() const { return channels; }
    double GetSampleRate() const { return sampleRate; }
    // Buffers the pool has made so far (each one the audio thread took from
    // an empty pool among them); for tests and benchmarks.
    std::size_t PoolAllocatedCount() const { return bufferPool->AllocatedCount(); }
    std::size_t PoolFreeCount() const { return bufferPool->FreeCount(); }
    // [audio] Frames of the current (or last) take the full ring refused.
    std::uint64_t FramesLostToFullRing() const { return framesLost; }
    // Every command sent has been read and the background thread waits for
    // more: what it will answer is in the reply ring. For tests that drive
    // the engine once per block as a real-time host does. (The ring first:
    // its reader marks itself busy before it reads.)
    bool BackgroundIdle() const { return toBackground.empty() && backgroundWaiting.load(); }

#ifdef VORN_SEAMS
    // Streams and loops test data instead of decoding files (see BgFileReader).
    // Call while inactive.
    void Test_SetFileData(std::vector<float> left, std::vector<float> right);
    // While held, the background thread takes no command (a thread that
    // fell behind); commands pile up in the ring until it is let go.
    void Test_HoldBackground(bool hold)
    {
        backgroundHeld = hold;
    }
#endif

protected:
    // The take is saved as `path`: Idle, the host is told, then the take (or
    // the file cued during the take) is cued.
    virtual void OnFgRecordingStopped(const char* path);

private:
    struct GainRamp
    {
        float sampleRate = 44100;
        float value = 0;
        float target = 0;
        float increment = 0;
        std::uint64_t remaining = 0;

        float Next()
        {
            if (remaining > 0)
            {
                value += increment;
                if (--remaining == 0)
                    value = target;
            }
            return value;
        }
        void Set(float gain, bool immediate);
    };

    // What a cue or loop change during a take does once the take is saved.
    enum class AfterTake
    {
        CueTake,      // cue the take itself
        Cue,          // cue currentPath
        SetLoop,      // send pendingLoopJson for currentPath
        CueWithLoop,  // cue currentPath with pendingLoopJson
    };

    // Audio-thread internals.
    void fgCuePlayback(const char* path, std::size_t startFrame);
    void fgSetLoopParameters(const char* path, const char* loopJson);
    void fgCueWithLoop(const char* path, const char* loopJson, std::size_t startFrame);
    bool LoopCommandFits(const char* path, const char* loopJson, std::size_t& pathLength);
    void KeepCue(std::size_t startFrame, bool withLoop);
    void CarryOutPendingCue();
    void fgStartRecording(const std::string& path, OutputFormat format);
    void SendBufferToBackground();
    void fgRequestNextPlayBuffer();
    void fgResetPlaybackQueue();
    void fgReleaseLoopBuffer(AudioFileBuffer* buffer);
    void OnUnderrunError();
    void StopPlaying();
    void EndTakeFor(AfterTake after);
    void OnFgCuePlaybackResponse(const packet::CueReply& reply);
    void DiscardCueReply(const packet::CueReply& reply);
    void OnError(const char* message);
    bool HandleOneReply();
    // Sends the silence owed and then a stop owed; false while either waits.
    bool SendOwed();
    void Log(const char* message);
    bool Send(const void* record, std::size_t length);
    bool PathFits(const char* path, std::size_t& length);
    void AssignPath(std::string& to, const char* path, std::size_t length);
    void TakeRecordBuffer();

    // Mixing paths; each returns the frames it produced before handing over
    // (the caller picks the next path) or stopping.
    template <int Channels>
    void Mix(float* left, float* right, std::size_t frames);
    template <int Channels>
    std::size_t MixMemory(float* left, float* right, std::size_t frames);
    template <int Channels>
    std::size_t MixPlainStream(float* left, float* right, std::size_t frames, bool& stop);
    template <int Channels>
    std::size_t MixLoopedStream(float* left, float* right, std::size_t frames, bool& stop);
    // Pops a used-up front buffer and asks for the next; false when the queue ran dry.
    bool AdvanceFrontBuffer();
    bool NextStreamFrame(float& l, float& r);
    // The next frame of a streamed loop (crossfade included); false when the stream ran dry.
    bool NextLoopedStreamFrame(float& s0, float& s1);
    // Adds a frame x the playback gains at `i` and advances the position.
    template <int Channels>
    void AddFrame(float* left, float* right, std::size_t i, float s0, float s1);

    // Background thread (FileEngineBackground.cpp).
    void ThreadBody();
    bool bgHandleCommand(const std::uint8_t* packet, std::size_t length);
    void bgStartRecording(const char* path, OutputFormat format);
    void bgWriteBuffer(AudioFileBuffer* buffer, std::size_t frames);
    void bgWriteSilence(std::uint64_t frames);
    void bgStopRecording();
    void bgFinishTake(const char* failureOnWrite);
    void bgCuePlayback(std::uint64_t cueId, const char* path, std::size_t startFrame, const char* loopJson);
    void bgSetLoopParameters(std::uint64_t cueId, const char* path, const char* loopJson, std::size_t startFrame);
    void bgUpdateForegroundLoopParameters(std::uint64_t cueId, const char* loopJson, double start, double duration);
    void bgError(const char* message);
    void bgSendError(const std::string& message);
    void bgCloseTempFile();
    void bgStopPlaying();
    AudioFileBuffer* bgReadDecoderBuffer();
    bool bgCueIsCurrent() const
    {
        return bgCueId == cueId.load();
    }
    void bgReply(const void* record, std::size_t length);

    std::string cueLoopJson;
    std::string pendingLoopJson;  // loop settings that wait for the take to end
    bool playAfterRecording = false;
    AfterTake afterTake = AfterTake::CueTake;
    std::size_t afterTakeStartFrame = 0;
    bool afterTakePaused = true;
    ProcessorState state = ProcessorState::Idle;
    ILv2AudioFileProcessorHost* host;
    int loopType = 0;
    Fifo<AudioFileBuffer*, 40> playQueue;
    AudioFileBuffer* loopBuffer = nullptr;
    LoopControlInfo loopInfo;
    bool threadExited = false;
    double sampleRate;
    int channels;
    VornRingBuffer<false, true> toBackground;
    VornRingBuffer<false, false> toForeground;
    std::unique_ptr<std::thread> backgroundThread;

    // The take being written; owned by the background thread.
    std::unique_ptr<RecordingTake> take;

    float lastDb = 0;
    float lastPan = 0;
    GainRamp leftGain;
    GainRamp rightGain;
    std::string currentPath;
    std::uint64_t bufferIndex = 0;
    LoopParameters loopParameters;
    double duration = 0;
    std::uint64_t position = 0;
    bool activated = false;
    // A cue made while inactive (or a file set then), carried out paused by
    // the first block after Activate.
    bool cuePending = true;
    std::size_t pendingStartFrame = 0;
    bool pendingWithLoop = false;  // with cueLoopJson
    std::atomic<std::uint64_t> cueId{0};
    std::atomic<bool> quitting{false};
    std::uint64_t bgCueId = 0;
    std::shared_ptr<AudioFileBufferPool> bufferPool;
    AudioFileBuffer* recordBuffer = nullptr;
    std::uint64_t recordIndex = 0;
    std::uint64_t silenceOwed = 0;  // frames refused by a full ring, not yet announced
    std::uint64_t framesLost = 0;   // the take's frames refused by a full ring
    bool stopOwed = false;          // a stop the full ring refused
    bool bgTakeFailed = false;      // [background] the last take ended in an error
    std::atomic<bool> backgroundWaiting{false};
    std::atomic<bool> backgroundHeld{false};
    std::atomic<bool> logWriteAsked{false};  // a kWriteLog is on its way
    BgFileReader fileReader;
    std::vector<float> blendBuffer0;
    std::vector<float> blendBuffer1;
    std::uint64_t blendFrames = 0;  // frames captured in the blend buffers
    bool streamEnded = false;       // the background thread has sent the stream's last buffer
};

}  // namespace vorn
