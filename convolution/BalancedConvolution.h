// The real-time convolution engine: one input stream (or a left and a right
// one) convolved with a whole impulse response without added latency.
//
// The impulse is split by PlanSections into a head of D taps, which the audio
// thread convolves itself (ConvolutionReverb::Tick), and FFT sections of
// growing size that background section threads compute from the input ring
// into their own queues; the planner's first sections, of 128 taps, join the
// head. One assembly thread sums the section queues a piece at a time and
// hands the sums to the audio thread through the assembly queue (512 samples
// per channel, refilled once half of it has been taken: a wake-up per 256
// samples). Each section queue starts with a pre-roll of
// zeros that lines its output up with its offset in the impulse, so assembled
// sample k plus the head FIR at input time k is output sample k of the whole
// convolution.
//
// The audio thread never waits for ever (TakeAssembled): a section or
// assembly thread that dies of an unexpected error, or a background that
// makes no progress for kStallLimit while the audio thread waits, shuts the
// background down, and the audio thread goes on with the head alone.
//
// For a live host (SetLiveHost) the wait is shorter: after kLiveStallLimit
// without progress the audio thread stops waiting, plays the piece without
// the sections and owes their samples; it waits no more until the background
// has caught up (the owed samples, when they come, are dropped, so the
// output is exact again from there). A background that makes no progress for
// kStallLimit of audio meanwhile is shut down as above.
//
// Threads: construction, Close and destruction [instantiation] (in the
// plug-ins the worker thread); the audio-side operations [audio], never at
// the same time as construction or destruction (Close may come from another
// thread while the audio thread waits). Inside: one thread per section thread
// number ("dode" + number) and the assembly thread ("cr_assembly").
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convolution/AudioThreadToBackgroundQueue.h"
#include "convolution/DirectConvolutionSection.h"
#include "convolution/LocklessQueue.h"
#include "convolution/SectionPlanner.h"

namespace QmNumerics {

namespace Implementation {

// From the assembly thread (the one writer) to the audio thread (the one
// reader); every field under `mutex`, `closed` also atomic.
struct AssemblyQueue
{
    static constexpr size_t kCapacity = 512;
    // A full queue's writer is woken once the reader has drained it to this.
    static constexpr size_t kRefillLevel = kCapacity / 2;

    std::atomic<bool> closed{false};
    std::mutex mutex;
    std::condition_variable dataAvailable;
    std::condition_variable spaceAvailable;
    size_t readIndex = 0;
    size_t writeIndex = 0;
    size_t count = 0;
    bool writerWaiting = false;  // the assembly thread sleeps on a full queue
    std::vector<float> bufferLeft;
    std::vector<float> bufferRight;  // empty in a one-channel engine

    // Marks the queue closed under the lock and wakes both sides.
    void Close();
    ~AssemblyQueue() { Close(); }
};

}  // namespace Implementation

class BalancedConvolution : private LocklessQueue::IDelayLineCallback
{
public:
    // Priority of the assembly thread (SCHED_RR), under either policy.
    static constexpr int kAssemblyThreadPriority = 76;
    // How long the audio thread waits for assembled output while no section
    // finishes a block and the assembly thread hands over nothing: after it
    // the background counts as stalled and is shut down.
    static constexpr std::chrono::milliseconds kStallLimit{3000};
    // How long the audio thread of a live host waits while nothing moves:
    // several times the longest wait of a background that is merely late
    // under load, yet one dropout rather than seconds of a held host.
    static constexpr std::chrono::milliseconds kLiveStallLimit{100};

    // [instantiation] The convolution of the first `size` samples of
    // `impulse` (missing samples count as zero) for a host at `sampleRate`
    // with blocks of at most `maxAudioBufferSize`; starts the section threads
    // and the assembly thread and returns once they run. Throws
    // std::invalid_argument when an impulse sample is not finite (before any
    // thread starts), the planner's std::logic_error, or std::logic_error
    // with a thread's start-up failure (no thread left running).
    BalancedConvolution(SchedulerPolicy policy, size_t size, const std::vector<float>& impulse, size_t sampleRate,
                        size_t maxAudioBufferSize);
    // The two-channel engine: each channel its own impulse, one schedule.
    BalancedConvolution(SchedulerPolicy policy, size_t size, const std::vector<float>& impulseLeft,
                        const std::vector<float>& impulseRight, size_t sampleRate, size_t maxAudioBufferSize);
    ~BalancedConvolution();

    BalancedConvolution(const BalancedConvolution&) = delete;
    BalancedConvolution& operator=(const BalancedConvolution&) = delete;

    // [instantiation or any] Closes the ring and every queue and joins every
    // engine thread; the audio side then gets silence from the sections. A
    // second call does nothing more.
    void Close();

    // ---- the audio thread's side ----

    bool IsStereo() const noexcept { return stereo; }
    bool HasSections() const noexcept { return !threadedSections.empty(); }
    size_t HeadLength() const noexcept { return headLength; }

    // [instantiation] Whether the host runs in real time (before the audio
    // thread first takes output): a late background then holds the audio
    // thread for kLiveStallLimit at most, rather than kStallLimit.
    void SetLiveHost(bool live) noexcept { liveHost = live; }
    bool LiveHost() const noexcept { return liveHost; }

    // [audio] Takes up to `frames` (at most kMaxPiece) assembled samples into
    // AssembledLeft()/AssembledRight() and returns how many: at least one,
    // waiting while none is ready; `frames` zeros once the background is
    // closed, and, for a live host, while the background is behind after a
    // wait that ran out. Engines without sections return `frames` zeros at once.
    size_t TakeAssembled(size_t frames);
    const float* AssembledLeft() const noexcept { return assembledLeft.data(); }
    const float* AssembledRight() const noexcept { return assembledRight.data(); }

    // [audio] One input frame into the ring.
    void WriteInput(float value) { inputQueue.Write(value); }
    void WriteInput(float left, float right) { inputQueue.Write(left, right); }
    // [audio] The head FIR of the last `frames` (at most kMaxPiece) frames
    // written, one output per frame; `outRight` only in a stereo engine.
    void HeadFir(size_t frames, float* outLeft, float* outRight);
    // [audio] Makes the frames written so far readable by the section threads.
    void PublishInput() { inputQueue.PublishWrites(); }

    static constexpr size_t kMaxPiece = 64;

    // ---- what the owner and tests look at ----

    // A real-time priority refusal a thread fell back from (to log), or empty.
    std::string StartupWarning();
    // Whether the background was shut down by an error or a stall (the audio
    // side then plays the head alone).
    bool BackgroundFailed() const noexcept { return backgroundFailed.load(std::memory_order_acquire); }
    uint64_t UnderrunCount() const noexcept { return underrunCount.load(std::memory_order_relaxed); }
    // Pieces in which the audio thread found the assembly queue empty and waited.
    uint64_t AudioWaitCount() const noexcept { return audioWaitCount.load(std::memory_order_relaxed); }
    // Waits of a live host's audio thread that ran out (each one dropout).
    uint64_t LateCount() const noexcept { return lateCount.load(std::memory_order_relaxed); }
    // Samples of section output played as silence, not yet come in.
    uint64_t OwedSamples() const noexcept { return owedCount.load(std::memory_order_relaxed); }
    // [any] Samples the assembly queue holds for the audio thread.
    size_t AssembledAvailable();
    const SectionSchedule& Schedule() const noexcept { return schedule; }
    const std::vector<float>& HeadImpulse() const noexcept { return headImpulse; }
    const std::vector<float>& HeadImpulseRight() const noexcept { return headImpulseRight; }
    size_t InputRingSize() const noexcept { return inputQueue.BufferSize(); }
    // Section i's queue, and the number of zeros it was prefilled with.
    const LocklessQueue& SectionQueue(size_t i) const { return threadedSections[i]->outputQueue; }
    size_t SectionPrefill(size_t i) const { return threadedSections[i]->prefill; }
    size_t SectionThreadCount() const noexcept { return sectionThreads.size(); }
    bool HasAssemblyThread() const noexcept { return assemblyThread != nullptr; }

private:
    // A section with its output queue and its place in the input stream.
    struct ThreadedDirectSection
    {
        ThreadedDirectSection(const SectionPlan& plan, const std::vector<float>& impulse,
                              const std::vector<float>* impulseRight, std::atomic<uint64_t>& progress);
        // [section thread] Runs every block that has its input published and
        // room in the queue; true when it ran at least one.
        bool Execute(AudioThreadToBackgroundQueue& input, Implementation::SectionScratch& scratch);

        Implementation::DirectConvolutionSection directSection;
        LocklessQueue outputQueue;
        // How long after its input is complete the section runs a block: all
        // of its slack but one block's worth and the wake margin, so that its
        // queue holds little more than a block ahead of the assembly thread
        // (rather than its whole offset in the impulse).
        int64_t lag;
        // The block's start, `lag` samples further back than the input ring's
        // newest sample when it runs.
        int64_t inputPosition;
        size_t prefill;
        // The last Execute stopped for want of room in the queue (rather than
        // of input): any new input may find room freed meanwhile. Atomic for
        // the assembly thread, which wakes the section threads after an
        // underrun only while some section waits so.
        std::atomic<bool> waitingForRoom{false};
        std::atomic<uint64_t>& progress;  // the engine's backgroundProgress
    };

    // One section thread and the sections it runs, smallest first. It sleeps
    // until the audio thread publishes the input that completes a block of
    // one of its sections (or any new input while a section waits for room).
    struct DirectSectionThread
    {
        int threadNumber;
        std::vector<ThreadedDirectSection*> sections;
        // Working storage for the largest of them, lent to each in turn.
        Implementation::SectionScratch scratch;
        // [section thread] The thread's whole life; ends only by throwing.
        void Execute(AudioThreadToBackgroundQueue& input);
    };

    void Build(size_t size, const std::vector<float>& impulse, const std::vector<float>* impulseRight,
               size_t sampleRate, size_t maxAudioBufferSize);
    void PrepareThreads();
    DirectSectionThread& GetDirectSectionThread(int threadNumber);
    void AssemblyThreadProc();
    void AssembleBlocks();
    void WaitForAssemblyThreadStartup();
    void SetAssemblyThreadStartupSucceeded();
    void SetAssemblyThreadStartupFailed(const std::string& message);
    // [any engine thread, audio] Closes every section queue and the assembly
    // queue: the background stops and the audio side plays the head alone.
    void StopBackground();
    void CloseSectionQueues();

    // [audio] Under the queue's lock, for a live host behind its background:
    // drops the owed samples that have come in; true (and `frames` more owed)
    // while still behind.
    bool StillBehind(std::unique_lock<std::mutex>& lock, size_t frames);
    // [audio] The background made no progress for the whole stall limit:
    // it is shut down.
    void MarkStalled();

    void OnSynchronizedSingleReaderDelayLineReady() override;
    void OnSynchronizedSingleReaderDelayLineUnderrun() override;

    bool stereo;
    std::mutex startupMutex;
    std::condition_variable startupCondition;
    bool assemblyThreadStartupSucceeded = false;
    std::string assemblyThreadStartupError;
    std::string assemblyThreadWarning;
    std::vector<float> assembledLeft;
    std::vector<float> assembledRight;
    std::vector<float> historyLeft;
    std::vector<float> historyRight;
    std::unique_ptr<std::thread> assemblyThread;
    Implementation::AssemblyQueue assemblyQueue;
    std::atomic<uint64_t> underrunCount{0};
    std::atomic<uint64_t> audioWaitCount{0};
    std::atomic<bool> backgroundFailed{false};
    std::atomic<bool> stalled{false};
    bool liveHost = false;
    // The audio thread's own: samples owed by a live host's late background,
    // and the frames played since it last moved while owing.
    size_t owed = 0;
    uint64_t owedProgress = 0;
    size_t idleFrames = 0;
    size_t stallFrames = 0;  // kStallLimit in frames at the engine's rate
    std::atomic<uint64_t> lateCount{0};
    std::atomic<uint64_t> owedCount{0};
    // Blocks finished by the sections and handed over by the assembly thread:
    // while it moves, a late background is slow, not stalled.
    std::atomic<uint64_t> backgroundProgress{0};
    SchedulerPolicy schedulerPolicy;
    std::vector<std::unique_ptr<ThreadedDirectSection>> threadedSections;
    std::vector<std::unique_ptr<DirectSectionThread>> sectionThreads;
    std::vector<float> headImpulse;       // D taps reversed
    std::vector<float> headImpulseRight;  // empty in a one-channel engine
    std::vector<float> headTaps;          // the same padded for the FIR
    std::vector<float> headTapsRight;
    AudioThreadToBackgroundQueue inputQueue;
    size_t headLength = 0;
    SectionSchedule schedule;
};

}  // namespace QmNumerics
