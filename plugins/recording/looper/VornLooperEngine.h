// The audio core the looper plug-ins share: a list of loops (loop 0 the
// master, whose length and phase every other loop follows), the input trigger
// with its pre-trigger rings, the beat clock and lamps, and the hand-over of
// released audio to a background thread that clears it and returns it to the
// pool. A plug-in derives from its port base first and from this class second
// and answers the virtual operations from its ports. No LV2 here.
//
// Threads: everything runs on the host's audio thread except the background
// thread (StartBackgroundThread ... StopBackgroundThread), which touches only
// the two rings, the pool and the buffers handed to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "audiofile/AudioFileBufferManager.h"
#include "audiofile/VornRingBuffer.h"
#include "dsp/LinearRamp.h"
#include "framework/Ports.h"
#include "plugins/recording/looper/InputTrigger.h"
#include "plugins/recording/looper/LoopFader.h"

class VornLooperEngine
{
public:
    using OutputPort = plexa::lv2_plugin::RateLimitedOutputPort;
    using ToBackgroundRing = vorn::VornRingBuffer<false, true>;
    using ToForegroundRing = vorn::VornRingBuffer<false, false>;

    static constexpr std::size_t kRingBytes = 65536;
    static constexpr std::size_t kBuffersPerLoop = 600;  // 60 s reserved per loop
    // Release packets written per block at most; the rest wait for the next
    // blocks, so a long loop's reset costs no single block more than this.
    static constexpr std::uint32_t kReleasesPerBlock = 64;
    // Below this many free buffers the background thread is asked to top the pool up.
    static constexpr std::size_t kPoolLowWater = 10;

    enum LoopState : std::int32_t
    {
        Empty = 0,
        WaitTrigger = 1,
        Cued = 2,
        Recording = 3,
        Reserved = 4,  // never entered
        Overdubbing = 5,
        Playing = 6,
        Stopping = 7,
        Muted = 8,
    };

    // Three to four quick flashes of a lamp: an action refused.
    class ErrorBlinker
    {
    public:
        void SetError();
        // The flash state now (once per block); ends itself after the fourth flash.
        bool ErrorBlinkState();

        VornLooperEngine* engine = nullptr;
        bool active = false;
        std::uint64_t startTime = 0;
    };

    class Loop
    {
    public:
        Loop();
        void Init(VornLooperEngine* owner);

        // The actions of a loop; `position` is the master's phase at the moment.
        void Record(VornLooperEngine& e, std::uint64_t position);
        void Play(VornLooperEngine& e, std::uint64_t position);
        void Stop(VornLooperEngine& e);
        void StopInner();
        void ControlTap();
        void Reset();

        // [audio] One block: adds the loop's sound into the outputs and records
        // from the inputs (which must not be the outputs).
        void process(VornLooperEngine& e, const float* inL, const float* inR, float* outL, float* outR,
                     std::uint64_t frames);

        void fadeHead();
        void fadeTail();
        void CopyInPreTriggerSamples(std::uint64_t destination, std::int64_t offset);
        void BlendInPreTriggerSamples(std::uint64_t position, std::uint64_t loopLength, std::int64_t offset);

        // Sample storage: loop sample p is frame p % bufferFrames of buffer p / bufferFrames.
        float* ChannelAt(std::uint64_t position, int channel);  // takes a buffer when needed
        std::size_t BufferCount() const;                        // non-null buffers held

        std::uint64_t fadeSamples = 0;
        VornLooperEngine* engine = nullptr;
        std::int32_t state = Empty;
        std::uint64_t bufferFrames = 0;
        bool isMaster = false;
        std::vector<vorn::AudioFileBuffer*> buffers;
        std::uint64_t length = 0;
        std::uint64_t masterLength = 0;
        std::uint64_t position = 0;
        std::uint64_t cueSamples = 0;
        std::uint64_t cueStart = 0;
        vorn::LoopFader recordFader;
        vorn::LoopFader playFader;
        ErrorBlinker recordErrorBlinker;
        ErrorBlinker playErrorBlinker;
        bool controlDown = false;
        std::uint64_t preTriggerSamples = 0;
        std::uint64_t blendSamples = 0;
        std::int64_t pressTime = 0;

    private:
        void FixedMasterLength(VornLooperEngine& e);
        bool IsAudible() const { return state == Overdubbing || state == Playing || state == Muted; }
        void FadeOut();
        void ScalePosition(std::uint64_t p, float gain);
        void PlayAndOverdub(const float* inL, const float* inR, float* outL, float* outR, std::uint64_t from,
                            std::uint64_t to);
    };

    struct PreTriggerRing
    {
        std::unique_ptr<float[]> data;
        std::uint32_t mask = 0;
        std::uint32_t writeIndex = 0;

        void Allocate(std::uint32_t size);
        // Element k frames before the newest one.
        float Back(std::uint64_t k) const { return data[(writeIndex + k) & mask]; }
    };

    // `maxBlockFrames` (0: unknown) sizes the pre-trigger rings, so that no host
    // block up to it makes them grow on the audio thread.
    VornLooperEngine(int channels, double sampleRate, std::uint32_t maxBlockFrames = 0);
    VornLooperEngine(const VornLooperEngine&) = delete;
    VornLooperEngine& operator=(const VornLooperEngine&) = delete;
    // Every loop's audio goes. The plug-in stops the background thread first
    // (the thread calls the plug-in's operations).
    ~VornLooperEngine();

    // The plug-in's settings.
    virtual float getTempo() = 0;
    virtual int getTimesig() = 0;
    virtual float getOutputLevel() = 0;
    virtual bool getTriggerRecord() = 0;
    virtual bool getEnableRecordCountin() = 0;
    virtual std::uint64_t getNumberOfBars() = 0;
    virtual bool getRecordSyncOption() = 0;
    virtual bool GetRecordToOverdubOption() = 0;
    // A loop left a waiting state, or a fixed-length recording ended.
    virtual void OnLoopEnd(Loop& loop) {}
    // [audio] An error for the host's log.
    virtual void fgError(const char* message) = 0;
    // [background] An error the background thread logs itself.
    virtual void bgError(const char* message) {}
    // [background] After each request: the owner writes what its audio
    // thread queued for the log.
    virtual void bgWriteQueuedLog() {}

    // [audio] The block's input into the pre-trigger rings, then the trigger.
    void ProcessInputTrigger(const float* left, const float* right, std::uint64_t frames);
    // [audio] Dry copy, every loop in list order, then the output level. The
    // inputs must not be the outputs (in place: pass a copy of the input).
    void Mix(std::uint64_t frames, const float* inL, const float* inR, float* outL, float* outR);
    void SetMasterLoopLength(std::uint64_t length);

    // [audio] Start of each block: pending releases go out, a low pool asks
    // for more buffers, and at most one packet from the background thread is
    // handled.
    void fgHandleMessages();
    // [audio] Hands a buffer to the background thread (or keeps it for a later block).
    void ReleaseBuffer(vorn::AudioFileBuffer* buffer);

    // Timing (audio thread).
    std::uint64_t GetSamplesPerQuarterNote();
    std::uint64_t GetSamplesPerBeat();
    std::uint64_t FixedLoopLength(std::uint64_t bars);
    std::uint64_t CountInLength();
    bool BeatBlink();                  // first half of the current beat
    std::pair<bool, bool> BeatLeds();  // bar lamp, beat lamp
    bool GetCountInBlink(const Loop& loop);
    std::pair<bool, bool> LoopLeds(Loop& loop);  // record lamp, play lamp
    float LoopPosition(const Loop& loop);

    // Lamps are written at once; the position through the port's rate limit.
    void SetBeatLeds(OutputPort& barLamp, OutputPort& beatLamp);
    virtual void UpdateLoopLeds(Loop& loop, OutputPort& recordLamp, OutputPort& playLamp);
    void UpdateLoopPosition(Loop& loop, OutputPort& port, std::uint64_t frames);
    static void SetLamp(OutputPort& lamp, bool on);

    // The background thread: clears released buffers and returns them to the
    // pool. Start and stop from the thread that activates and deactivates.
    void StartBackgroundThread();
    // Sends quit (retrying while the thread drains a full ring), waits for the
    // thread's exit by polling every 20 ms, joins it; never waits for ever.
    void StopBackgroundThread();
    bool BackgroundThreadRunning() const { return backgroundThread != nullptr; }
    // Buffers released but not yet handed to the background thread.
    std::size_t PendingReleaseCount() const { return pendingReleases.size(); }

    vorn::InputTrigger inputTrigger;
    PreTriggerRing preTriggerLeft;
    PreTriggerRing preTriggerRight;
    std::uint64_t preTriggerSamples = 0;
    double sampleRate = 0;
    vorn::LinearRamp outputRamp;  // the output level's glide
    bool outputLevelSet = false;
    std::vector<Loop> loops;
    bool backgroundExited = false;
    bool timeStarted = false;
    std::uint64_t timeOrigin = 0;
    std::uint64_t sampleTime = 0;
    bool activated = false;
    std::shared_ptr<vorn::AudioFileBufferPool> bufferPool;
    std::unique_ptr<ToBackgroundRing> toBackground;
    std::unique_ptr<ToForegroundRing> toForeground;
    std::unique_ptr<std::thread> backgroundThread;

protected:
    // [background] Acts on one packet; throws on an unknown command. Returns
    // false for quit.
    virtual bool HandleBackgroundPacket(const std::uint8_t* packet, std::size_t length);

private:
    void BackgroundLoop();
    void StopBackgroundThread(bool log);
    // Reads and acts on one packet from the background thread; false when none was read.
    bool HandleForegroundPacket(bool log);
    void ReportBackgroundError(const char* what);
    bool WriteRelease(vorn::AudioFileBuffer* buffer);
    void FlushPendingReleases(std::uint32_t limit);
    // After the thread has gone: buffers still in the ring or pending go back
    // to the pool cleared, on the calling thread.
    void ReclaimReleasedBuffers();
    void ClearAndReturn(vorn::AudioFileBuffer* buffer);
    void ResizePreTriggerRings(std::uint64_t frames);

    std::vector<vorn::AudioFileBuffer*> pendingReleases;
    std::uint32_t releaseBudget = kReleasesPerBlock;
    bool reserveRequested = false;
    std::atomic<bool> threadFinished{false};
};
