// Runs the neural amp modeller's model on a real-time thread of its own, so
// that a heavy model at small host blocks does not weigh on the host's audio
// thread. The audio side sends input samples and takes output samples back
// through two packet queues; the thread gathers input into frames, runs the
// model on each whole frame and sends the output back. A sequence number,
// advanced whenever the model changes or stops, marks which samples belong to
// the model now playing, so neither side keeps samples of a model that has gone.
//
// The model travels by pointer inside the messages: the audio side hands one
// over with fgSetModel, the thread gives it back after fgStop (through the
// listener) or deletes it itself when replaced or closing. If anything throws
// on the thread, the thread drops its model, says it has closed and ends; the
// audio side then reads silence and the listener hears of it, with the reason.
//
// Operations named fg* belong to the audio side (the host's audio thread, or
// its activation thread while the plug-in does not run). The thread is started
// by Start() and stopped by fgClose(), both outside the audio thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "plugins/neural/NamCalibration.h"
#include "plugins/neural/NamPacketQueue.h"

namespace vorn {
class NeuralAudioDsp;
}

namespace vorn::nam_impl {

// What the processor tells its owner; called on the audio side, from inside
// fgProcessMessage (and so from fgRead and fgClose), never under a lock.
class NamBackgroundProcessorListener
{
public:
    // The thread gives its model back after fgStop; the listener owns it now (may be null).
    virtual void onStopBackgroundProcessingReply(NeuralAudioDsp* model) = 0;
    // The thread has closed (asked to, or because something failed: FailureText()).
    virtual void onBackgroundProcessingComplete() = 0;
    // Output samples of the current model have arrived.
    virtual void onSamplesOut(unsigned long sequence, float* samples, unsigned long count) = 0;

protected:
    ~NamBackgroundProcessorListener() = default;
};

class NamBackgroundProcessor
{
public:
    // Samples per packet, and the largest payloads each side accepts.
    static constexpr std::size_t kPacketSamples = 256;
    static constexpr std::size_t kThreadMaxPayload = 1124;
    static constexpr std::size_t kAudioMaxPayload = 2048;
    // The thread's name and its real-time priority (round-robin).
    static constexpr const char* kThreadName = "vnam_bg";
    static constexpr int kThreadPriority = 75;

    NamBackgroundProcessor(NamBackgroundProcessorListener* listener, int sampleRate);
    ~NamBackgroundProcessor();
    NamBackgroundProcessor(const NamBackgroundProcessor&) = delete;
    NamBackgroundProcessor& operator=(const NamBackgroundProcessor&) = delete;

    // [instantiation, no thread running] The frame the thread runs the model
    // on; sizes the queues and sample buffers so that nothing allocates later.
    void Prepare(std::size_t frameSize);
    std::size_t FrameSize() const { return frameSize_; }
    // [instantiation] Starts the thread if there is none. Throws std::system_error
    // when the system cannot start one.
    void Start();
    // [audio] Whether a started thread still serves (not closed).
    bool Running() const { return thread_ && !closed_.load(std::memory_order_relaxed); }

    // [audio] Hands `model` (null: none) to the thread with the calibration it
    // is to use; false, keeping nothing, when the thread is not running.
    bool fgSetModel(NeuralAudioDsp* model, const NamCalibrationSettings& settings);
    void fgSetCalibration(const NamCalibrationSettings& settings);
    // [audio] Asks for the model back; samples on their way are dropped.
    void fgStop();
    // [audio] Sends input samples, in packets of at most kPacketSamples.
    void fgWrite(const float* samples, std::size_t count);
    // [audio] Takes `count` output samples, waiting for the thread; after the
    // thread has closed, writes silence and returns false.
    bool fgRead(float* samples, std::size_t count);
    // [audio] Handles the thread's replies that have arrived, at most
    // kRepliesPerPass of them; with `wait`, waits for one first. True when
    // one was handled.
    static constexpr int kRepliesPerPass = 4;
    bool fgProcessMessage(bool wait);
    // [instantiation, or audio side at deactivation] Stops and joins the thread,
    // handling its last replies on the way.
    void fgClose();

    // [audio] Why the thread closed when something failed there ("" otherwise);
    // valid once the listener has heard onBackgroundProcessingComplete.
    const char* FailureText() const { return failure_; }

private:
    bool HandleOneReply(bool wait);
    static bool IsCurrentOrNotSamples(const std::uint8_t* head, std::size_t length, void* context);
    void ThreadProc();
    void ServeCommands();
    void ProcessSamples(std::uint64_t sequence);
    void SetBgVolumes();
    void SendClosed();

    NamBackgroundProcessorListener* listener_;
    std::size_t frameSize_ = 0;
    std::atomic<bool> closed_{false};

    // Audio side.
    std::vector<float> received_;
    std::size_t receivedCount_ = 0;

    // Thread side.
    std::vector<float> threadInput_;
    std::size_t threadInputCount_ = 0;
    std::vector<float> threadOutput_;
    std::uint64_t threadSequence_ = 0;
    std::unique_ptr<NeuralAudioDsp> threadModel_;
    NamCalibrationSettings threadSettings_;
    float threadInputGain_ = 0.0f;
    float threadOutputGain_ = 0.0f;
    char failure_[256] = {};

    std::atomic<std::uint64_t> sequence_{0};
    std::unique_ptr<PacketQueue> commands_;
    std::unique_ptr<PacketQueue> replies_;
    std::unique_ptr<std::thread> thread_;
};

}  // namespace vorn::nam_impl
