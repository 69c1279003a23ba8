// Runs the neural amp modeller's model on a real-time thread of its own, so
// that a heavy model at small host blocks does not weigh on the host's audio
// thread. The output is the model's output `latency` samples late (the frame):
// the thread starts on each piece of input as soon as the audio side has
// written it, so it has a whole frame of time for every sample, whatever the
// host's block lengths.
//
// Nothing the audio side does can wait for the thread. Input goes into a
// sample ring, output comes back through another, and each side publishes how
// far it has got with one atomic index; models, calibration and stop requests
// travel in lock-free message rings, each stamped with the input position
// from which it holds. Whether a piece of output is ready is one atomic load:
// when it is not, fgRead says so at once and the caller plays its fallback.
// Input the thread has fallen so far behind on that the ring would overwrite
// it is dropped (the thread skips it, the output there counts as late).
//
// While audio flows the audio side makes no system call at all: waking a
// thread on another core costs the waker tens of microseconds on average and,
// on a loaded machine, now and then milliseconds. So the thread looks for
// input itself, every eighth of a frame (0.1 to 2 ms), and only after two
// frames without any (2 ms at the least) does it go to sleep; the first piece
// of input or message after that wakes it (a semaphore post, which never
// blocks).
//
// The model travels by pointer inside the messages: the audio side hands one
// over with fgSetModel, the thread gives it back after fgStop (through the
// listener), with its state brought up to the stop's position, or deletes it
// itself when replaced or closing. If anything throws on the thread, the
// thread drops its model, says it has closed and ends; the audio side then
// reads silence and the listener hears of it, with the reason.
//
// Operations named fg* belong to the audio side (the host's audio thread, or
// its activation thread while the plug-in does not run). The thread is started
// by Start() and stopped by fgClose(), both outside the audio thread.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "plugins/neural/nam/NamCalibration.h"
#include "plugins/neural/nam/NamMessageRing.h"

namespace vorn {
class NeuralAudioDsp;
}

namespace vorn::nam_impl {

// What the processor tells its owner; called on the audio side, from inside
// fgProcessMessage, fgRead and fgClose.
class NamBackgroundProcessorListener
{
public:
    // The thread gives its model back after fgStop; the listener owns it now (may be null).
    virtual void onStopBackgroundProcessingReply(NeuralAudioDsp* model) = 0;
    // The thread has closed (asked to, or because something failed: FailureText()).
    virtual void onBackgroundProcessingComplete() = 0;
    // Output samples of the current model have been read.
    virtual void onSamplesOut(unsigned long sequence, float* samples, unsigned long count) = 0;

protected:
    ~NamBackgroundProcessorListener() = default;
};

class NamBackgroundProcessor
{
public:
    // The thread's name and its real-time priority (round-robin).
    static constexpr const char* kThreadName = "vnam_bg";
    static constexpr int kThreadPriority = 75;
    // Messages each way that may wait for the other side. The audio side sends
    // a few per block at most; two command slots stay free for a stop and the
    // quit.
    static constexpr std::size_t kCommandSlots = 1024;
    static constexpr std::size_t kReplySlots = 16;
    // The thread runs the model on at most this many samples at a time.
    static constexpr std::size_t kLargestRun = 4096;

    // How often the thread looks for input while audio flows, in frames, and
    // how long it goes on looking without finding any before it sleeps.
    static constexpr double kLooksPerFrame = 8.0;
    static constexpr double kFramesBeforeSleep = 2.0;

    NamBackgroundProcessor(NamBackgroundProcessorListener* listener, int sampleRate);
    ~NamBackgroundProcessor();
    NamBackgroundProcessor(const NamBackgroundProcessor&) = delete;
    NamBackgroundProcessor& operator=(const NamBackgroundProcessor&) = delete;

    // [instantiation, no thread running] The latency (the frame, 1 at least)
    // and the longest piece fgRead and fgWrite will be given; sizes the rings
    // so that nothing allocates later.
    void Prepare(std::size_t latency, std::size_t longestPiece);
    void Prepare(std::size_t latency) { Prepare(latency, latency); }
    std::size_t FrameSize() const { return latency_; }
    // [instantiation] Starts the thread if there is none. Throws std::system_error
    // when the system cannot start one.
    void Start();
    // [audio] Whether a started thread still serves (not closed).
    bool Running() const { return thread_ && !closed_.load(std::memory_order_acquire); }

    // [audio] Hands `model` (null: none) to the thread with the calibration it
    // is to use, for the input written from now on; false, keeping nothing,
    // when the thread is not running or cannot take another message.
    bool fgSetModel(NeuralAudioDsp* model, const NamCalibrationSettings& settings);
    void fgSetCalibration(const NamCalibrationSettings& settings);
    // [audio] Asks for the model back once the thread has run it on all the
    // input written so far; false when the thread is not running.
    bool fgStop();
    // [audio] Sends input samples (at most the longest piece) and wakes the thread.
    void fgWrite(const float* samples, std::size_t count);

    enum class Output
    {
        Ready,   // the samples were written
        Late,    // not ready: nothing written, the caller plays its fallback
        Closed,  // the thread has closed: silence written
    };
    // [audio] The output for the `count` samples of input written `latency`
    // samples before the next fgWrite's, when the thread has it; never waits.
    Output fgRead(float* samples, std::size_t count);
    // [audio] Reads that found their output not ready, since Start.
    std::uint64_t LateReads() const { return lateReads_; }

    // [audio] Handles the thread's replies that have arrived, at most
    // kRepliesPerPass of them; never waits. True when one was handled.
    static constexpr int kRepliesPerPass = 4;
    bool fgProcessMessage();
    // [instantiation, or audio side at deactivation] Stops and joins the thread,
    // handling its last replies on the way.
    void fgClose();

    // [audio] Why the thread closed when something failed there ("" otherwise);
    // valid once the listener has heard onBackgroundProcessingComplete.
    const char* FailureText() const { return failure_; }

private:
    struct Command
    {
        std::int32_t id = 0;
        NamCalibrationSettings settings;
        NeuralAudioDsp* model = nullptr;
        std::uint64_t position = 0;  // the input position it holds from
    };
    struct Reply
    {
        std::int32_t id = 0;
        NeuralAudioDsp* model = nullptr;
    };

    bool Send(const Command& command, std::size_t keepFree);
    void WakeIfAsleep();
    bool WorkWaiting() const;
    void WaitForWork();
    void HandleReply(const Reply& reply);
    void ThreadProc();
    void ServeCommands();
    bool Serve();
    void RunModel(std::uint64_t until);
    void SetBgVolumes();
    void SendClosed();

    NamBackgroundProcessorListener* listener_;
    double sampleRate_;
    std::size_t latency_ = 0;
    std::size_t ringSize_ = 0;  // a power of two
    std::atomic<bool> closed_{false};

    // Shared: the sample rings, indexed by input position modulo their size.
    std::vector<float> input_;
    std::vector<float> output_;
    std::atomic<std::uint64_t> written_{0};    // input published up to here
    std::atomic<std::uint64_t> dropped_{0};    // input before here that was not written may be skipped
    std::atomic<std::uint64_t> consumed_{0};   // the thread has taken input up to here
    std::atomic<std::uint64_t> processed_{0};  // output published up to here
    MessageRing<Command> commands_;
    MessageRing<Reply> replies_;
    sem_t wake_{};
    std::atomic<bool> asleep_{false};  // the thread sleeps on wake_ (or is about to)

    // Audio side.
    std::uint64_t position_ = 0;    // input written
    std::uint64_t modelStart_ = 0;  // where the current model's input starts
    std::uint64_t lostUntil_ = 0;   // output before here may be missing
    bool modelOnThread_ = false;    // output before a stop or a model change is not wanted
    std::uint64_t lateReads_ = 0;

    // Thread side.
    std::uint64_t taken_ = 0;  // input position the thread has reached
    std::size_t commandsServed_ = 0;
    std::vector<float> threadInput_;
    std::vector<float> threadOutput_;
    std::unique_ptr<NeuralAudioDsp> threadModel_;
    NamCalibrationSettings threadSettings_;
    float threadInputGain_ = 0.0f;
    float threadOutputGain_ = 0.0f;
    char failure_[256] = {};

    std::unique_ptr<std::thread> thread_;
};

}  // namespace vorn::nam_impl
