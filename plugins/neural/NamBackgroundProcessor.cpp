/*
 * Runs a neural model on a thread of its own and exchanges audio with it through two packet
 * queues, one for commands and one for replies. The fg methods belong to the audio side: they
 * queue models, settings and samples, and collect the replies, calling the listener as they go.
 * The thread gathers samples into whole frames, runs the model and sends the output back. A shared
 * sequence number, raised with each model change or stop, marks which output is still wanted.
 * Preparing comes before starting, and closing waits for the thread's last reply before joining
 * it.
 */
#include "plugins/neural/NamBackgroundProcessor.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "dsp/Finite.h"
#include "framework/util/FloatingPointMode.h"
#include "plugins/neural/NeuralAudioDsp.h"

namespace vorn::nam_impl {

namespace {

// Message ids; the payload of each starts with its id.
enum MessageId : std::int32_t
{
    kSetModel = 1,
    kSetCalibration = 2,
    kSamples = 3,
    kStop = 4,
    kReserved = 5,
    kStopReply = 6,
    // Shares its number with kClosed because the two travel in opposite directions: kQuit goes
    // through commands_, kClosed through replies_, and each reader's switch knows just one of
    // them.
    kQuit = 7,
    kClosed = 7,
};

// Hands a model to the thread as a raw pointer; the thread owns it once it has read the message.
// Messages are copied as bytes, so the padding is spelled out and zeroed, and the size is checked
// below.
struct SetModelMessage
{
    std::int32_t id = kSetModel;
    std::int32_t padding = 0;
    NeuralAudioDsp* model = nullptr;
    std::uint64_t sequence = 0;
    std::uint8_t calibrateInput = 0;
    std::uint8_t padding2[3] = {};
    float inputLevelDbu = 0.0f;
    std::int32_t outputMode = 0;
    std::int32_t padding3 = 0;
};
static_assert(sizeof(SetModelMessage) == 40);

// New settings for the model already in place. It carries no sequence number, because output made
// before the change is still wanted.
struct SetCalibrationMessage
{
    std::int32_t id = kSetCalibration;
    std::uint8_t calibrateInput = 0;
    std::uint8_t padding[3] = {};
    float inputLevelDbu = 0.0f;
    std::int32_t outputMode = 0;
};
static_assert(sizeof(SetCalibrationMessage) == 16);

// One packet of audio, used in both directions. Only the filled part is sent: 10 samples make 24 +
// 10 * 4 = 64 bytes. The readers take the header as three 64-bit words (id with padding, sequence,
// count), so its layout must not change without them.
struct SamplesMessage
{
    std::int32_t id = kSamples;
    std::int32_t padding = 0;
    std::uint64_t sequence = 0;
    std::uint64_t count = 0;
    float samples[NamBackgroundProcessor::kPacketSamples];

    static constexpr std::size_t kHeaderBytes = 24;
    std::size_t Bytes() const { return kHeaderBytes + count * sizeof(float); }
};
static_assert(offsetof(SamplesMessage, samples) == SamplesMessage::kHeaderBytes);

// Gives the model back to the audio side after a stop; the pointer is null if the thread had none.
struct StopReplyMessage
{
    std::int32_t id = kStopReply;
    std::int32_t padding = 0;
    NeuralAudioDsp* model = nullptr;
};
static_assert(sizeof(StopReplyMessage) == 16);

// Copied out rather than read through a cast pointer, so the payload needs no particular alignment
// or type.
std::int32_t IdOf(const void* payload)
{
    std::int32_t id;
    std::memcpy(&id, payload, sizeof id);
    return id;
}

// Bytes of packets that carry `samples` samples.
std::size_t PacketBytesFor(std::size_t samples)
{
    // Rounds up, so one sample more than a full packet takes two. Each packet is counted at its
    // full size, which makes the result an upper bound.
    const std::size_t packets =
        (samples + NamBackgroundProcessor::kPacketSamples - 1) / NamBackgroundProcessor::kPacketSamples;
    return packets * PacketQueue::PacketBytes(sizeof(SamplesMessage));
}

// A refused real-time priority costs timing, not function: said once per process.
std::atomic<bool> priorityWarningShown{false};

void WarnPriorityRefused(int error)
{
    // The exchange lets exactly one thread print, even when several processors start at once.
    if (priorityWarningShown.exchange(true))
        return;
    std::printf("VornNAM: Failed to set background thread priority. (%s)\n", std::strerror(error));
}

}  // namespace

NamBackgroundProcessor::NamBackgroundProcessor(NamBackgroundProcessorListener* listener, int) : listener_(listener) {}

NamBackgroundProcessor::~NamBackgroundProcessor()
{
    // After fgClose there is no thread left and nothing to do here.
    if (!thread_)
        return;
    // The owner normally closes first; without it, the thread is told to quit
    // and its replies are no longer waited for.
    replies_->Close();
    const std::int32_t quit = kQuit;
    commands_->Write(&quit, sizeof quit);
    thread_->join();
}

void NamBackgroundProcessor::Prepare(std::size_t frameSize)
{
    // At least 1, since the thread divides by the frame size.
    frameSize_ = std::max<std::size_t>(frameSize, 1);
    // A frame may sit whole in each direction, with a frame's worth more on its
    // way, so neither side ever waits for the other while holding up the reader.
    const std::size_t queueBytes = std::max(PacketQueue::kMinimumBytes, 3 * PacketBytesFor(frameSize_) + 64);
    // Queues are replaced only when too small, so a smaller frame keeps the larger ones. The
    // thread uses these queues and the buffers below, so it must not be running during this call.
    if (!commands_ || commands_->Capacity() < queueBytes)
    {
        commands_ = std::make_unique<PacketQueue>(queueBytes);
        replies_ = std::make_unique<PacketQueue>(queueBytes);
    }
    // Room for two frames and a packet. The thread holds less than one frame between packets, so
    // the next packet fits whatever its size.
    const std::size_t samples = 2 * std::max<std::size_t>(frameSize_, 64) + kPacketSamples;
    received_.assign(samples, 0.0f);
    threadInput_.assign(samples, 0.0f);
    threadOutput_.assign(samples, 0.0f);
    receivedCount_ = 0;
    threadInputCount_ = 0;
}

void NamBackgroundProcessor::Start()
{
    if (thread_)
        return;
    if (!commands_)
        Prepare(frameSize_ ? frameSize_ : 2048);
    // Everything is reset before the thread is created, because from then on the input count and
    // failure text are the thread's to change.
    commands_->Clear();
    replies_->Clear();
    closed_.store(false, std::memory_order_relaxed);
    failure_[0] = '\0';
    receivedCount_ = 0;
    threadInputCount_ = 0;
    thread_ = std::make_unique<std::thread>([this] { ThreadProc(); });
}

// On false the message was not sent and the model still belongs to the caller; on true it passes
// to the thread.
bool NamBackgroundProcessor::fgSetModel(NeuralAudioDsp* model, const NamCalibrationSettings& settings)
{
    if (!Running())
        return false;
    SetModelMessage message;
    message.model = model;
    // Raised before the message is written, so the thread can notice at once that its current work
    // is outdated. If the number goes from 4 to 5, replies still queued with 4 are dropped when
    // read.
    message.sequence = sequence_.fetch_add(1, std::memory_order_acq_rel) + 1;
    message.calibrateInput = settings.calibrateInput ? 1 : 0;
    message.inputLevelDbu = settings.inputLevelDbu;
    message.outputMode = settings.outputMode;
    commands_->Write(&message, sizeof message);
    receivedCount_ = 0;
    return true;
}

// Samples already gathered but not yet run get the new gains too, since gain is applied as a frame
// is processed.
void NamBackgroundProcessor::fgSetCalibration(const NamCalibrationSettings& settings)
{
    if (!Running())
        return;
    SetCalibrationMessage message;
    message.calibrateInput = settings.calibrateInput ? 1 : 0;
    message.inputLevelDbu = settings.inputLevelDbu;
    message.outputMode = settings.outputMode;
    commands_->Write(&message, sizeof message);
}

// The model comes back later through the listener, not from this call. Samples written between a
// stop and the next fgSetModel get no reply, because the thread's own sequence number is behind
// until then, so fgRead should not wait for them.
void NamBackgroundProcessor::fgStop()
{
    if (!Running())
        return;
    const std::int32_t stop = kStop;
    commands_->Write(&stop, sizeof stop);
    sequence_.fetch_add(1, std::memory_order_acq_rel);
    receivedCount_ = 0;
}

void NamBackgroundProcessor::fgWrite(const float* samples, std::size_t count)
{
    if (!Running())
        return;
    // Splits the input into packets of at most kPacketSamples, each stamped with the current
    // sequence; a count of 0 sends nothing.
    SamplesMessage message;
    while (count > 0)
    {
        const std::size_t n = std::min(count, kPacketSamples);
        message.sequence = sequence_.load(std::memory_order_relaxed);
        message.count = n;
        std::memcpy(message.samples, samples, n * sizeof(float));
        commands_->Write(&message, message.Bytes());
        samples += n;
        count -= n;
    }
}

// Blocks until count samples have arrived, and the listener may be called for other replies
// meanwhile. Up to twice the prepared frame size can be asked for: while fewer have been received,
// a full packet still fits. Packets that do not fit are dropped, so a much larger count might
// never be reached.
bool NamBackgroundProcessor::fgRead(float* samples, std::size_t count)
{
    while (receivedCount_ < count)
    {
        // Checked only while samples are lacking, so output received before the thread ended can
        // still be read.
        if (!thread_ || closed_.load(std::memory_order_relaxed))
        {
            std::fill(samples, samples + count, 0.0f);
            return false;
        }
        HandleOneReply(true);
    }
    // The remainder moves to the front: with 300 received and 256 read, 44 stay for the next call.
    std::copy(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count), samples);
    std::copy(received_.begin() + static_cast<std::ptrdiff_t>(count),
              received_.begin() + static_cast<std::ptrdiff_t>(receivedCount_), received_.begin());
    receivedCount_ -= count;
    return true;
}

bool NamBackgroundProcessor::fgProcessMessage(bool wait)
{
    if (!thread_ || closed_.load(std::memory_order_relaxed))
        return false;
    // Only the first reply may be waited for. The rest are taken if already there, up to
    // kRepliesPerPass, so a steady stream cannot hold the caller.
    bool handled = HandleOneReply(wait);
    for (int i = 1; handled && i < kRepliesPerPass && !closed_.load(std::memory_order_relaxed); ++i)
        if (!HandleOneReply(false))
            break;
    return handled;
}

// Output of a model that has gone is dropped inside the queue's read, so
// skipping it costs no lock of its own.
bool NamBackgroundProcessor::IsCurrentOrNotSamples(const std::uint8_t* head, std::size_t length, void* context)
{
    // Other messages must pass whatever the sequence, since a stop reply carries a model that
    // someone has to take over.
    if (length < SamplesMessage::kHeaderBytes || IdOf(head) != kSamples)
        return true;
    std::uint64_t sequence;
    std::memcpy(&sequence, head + 8, sizeof sequence);
    const auto* self = static_cast<const NamBackgroundProcessor*>(context);
    return sequence == self->sequence_.load(std::memory_order_relaxed);
}

// Returns false only when no usable message was read; a dropped sample packet still counts as
// handled.
bool NamBackgroundProcessor::HandleOneReply(bool wait)
{
    alignas(8) std::uint8_t payload[kAudioMaxPayload];
    const std::size_t length = replies_->Read(payload, sizeof payload, wait, &IsCurrentOrNotSamples, this);
    if (length < sizeof(std::int32_t))
        return false;
    switch (IdOf(payload))
    {
    case kStopReply: {
        StopReplyMessage reply;
        std::memcpy(&reply, payload, std::min(length, sizeof reply));
        // From here the model is the listener's to keep or delete.
        listener_->onStopBackgroundProcessingReply(reply.model);
        return true;
    }
    case kClosed:
        // Set before the listener is told, so that anything it calls already finds the processor
        // closed.
        closed_.store(true, std::memory_order_relaxed);
        listener_->onBackgroundProcessingComplete();
        return true;
    case kSamples: {
        std::uint64_t header[3];
        std::memcpy(header, payload, sizeof header);
        const std::uint64_t sequence = header[1];
        const std::size_t n = static_cast<std::size_t>(header[2]);
        if (sequence != sequence_.load(std::memory_order_relaxed))
            return true;  // output of a model that has gone
        if (n > kPacketSamples || receivedCount_ + n > received_.size())
            return true;
        // The listener gets a pointer into received_ itself, which holds good only until fgRead
        // shifts the buffer or new samples overwrite it.
        float* at = received_.data() + receivedCount_;
        std::memcpy(at, payload + SamplesMessage::kHeaderBytes, n * sizeof(float));
        receivedCount_ += n;
        listener_->onSamplesOut(static_cast<unsigned long>(sequence), at, static_cast<unsigned long>(n));
        return true;
    }
    default: throw std::logic_error("Invalid foreground message id.");
    }
}

void NamBackgroundProcessor::fgClose()
{
    if (!thread_)
        return;
    // If the thread has already ended by itself, its closing reply has been read and only the join
    // remains. Otherwise the quit queues behind earlier commands, and the loop passes on their
    // replies, including a model handed back by a stop.
    if (!closed_.load(std::memory_order_relaxed))
    {
        const std::int32_t quit = kQuit;
        commands_->Write(&quit, sizeof quit);
        while (!closed_.load(std::memory_order_relaxed))
            HandleOneReply(true);
    }
    thread_->join();
    thread_.reset();
    commands_->Clear();
    replies_->Clear();
    receivedCount_ = 0;
    threadInputCount_ = 0;
}

// ---- the thread -------------------------------------------------------------------

void NamBackgroundProcessor::ThreadProc()
{
    pthread_setname_np(pthread_self(), kThreadName);
    sched_param priority{};
    priority.sched_priority = kThreadPriority;
    if (const int error = pthread_setschedparam(pthread_self(), SCHED_RR, &priority); error != 0)
        WarnPriorityRefused(error);
    // The model runs as it would on the audio thread, where every run has
    // subnormal numbers flushed (and so gives the same output there and here).
    const ScopedFlushDenormals flushDenormals;
    // An exception leaving the thread function would end the process, so each one becomes a
    // failure text. A normal quit has already sent kClosed and returns here; the failure path
    // sends its own below.
    try
    {
        ServeCommands();
        return;
    }
    catch (const std::exception& e)
    {
        std::snprintf(failure_, sizeof failure_, "%s", e.what());
    }
    catch (...)
    {
        std::snprintf(failure_, sizeof failure_, "unknown error");
    }
    // An exception may carry an empty message; the text is filled in so that it still marks a
    // failed run.
    if (failure_[0] == '\0')
        std::snprintf(failure_, sizeof failure_, "unknown error");
    threadModel_.reset();
    commands_->Close();
    SendClosed();
}

void NamBackgroundProcessor::SendClosed()
{
    const std::int32_t closed = kClosed;
    replies_->Write(&closed, sizeof closed);
}

void NamBackgroundProcessor::ServeCommands()
{
    alignas(8) std::uint8_t payload[kThreadMaxPayload];
    for (;;)
    {
        const std::size_t length = commands_->Read(payload, sizeof payload, true);
        // Too short to hold an id. Throwing ends the thread through the failure path in
        // ThreadProc.
        if (length < sizeof(std::int32_t))
            throw std::logic_error("Invalid foreground message id.");
        switch (IdOf(payload))
        {
        case kSetModel: {
            SetModelMessage message;
            std::memcpy(&message, payload, std::min(length, sizeof message));
            // Deletes the previous model here, which keeps that work off the audio thread.
            threadModel_.reset(message.model);
            threadSettings_ = {message.calibrateInput != 0, message.inputLevelDbu, message.outputMode};
            // Needs both the new model and the new settings, so it follows them.
            SetBgVolumes();
            threadInputCount_ = 0;
            threadSequence_ = message.sequence;
            break;
        }
        case kSetCalibration: {
            SetCalibrationMessage message;
            std::memcpy(&message, payload, std::min(length, sizeof message));
            threadSettings_ = {message.calibrateInput != 0, message.inputLevelDbu, message.outputMode};
            SetBgVolumes();
            break;
        }
        case kSamples: {
            std::uint64_t header[3];
            std::memcpy(header, payload, sizeof header);
            const std::size_t n = static_cast<std::size_t>(header[2]);
            if (n == 0 || n > kPacketSamples || SamplesMessage::kHeaderBytes + n * sizeof(float) > length)
                throw std::logic_error("Invalid samples message.");
            // Less than a frame is left over between packets, so with frames of 256 at most 255
            // samples plus one packet meet room for 512 plus one packet.
            if (threadInputCount_ + n > threadInput_.size())
                throw std::logic_error("Background input overflow.");
            std::memcpy(threadInput_.data() + threadInputCount_, payload + SamplesMessage::kHeaderBytes,
                        n * sizeof(float));
            threadInputCount_ += n;
            if (threadInputCount_ >= frameSize_)
                ProcessSamples(header[1]);
            break;
        }
        case kStop: {
            StopReplyMessage reply;
            // Gives up ownership without deleting; the reply now holds the only pointer this
            // thread passes on.
            reply.model = threadModel_.release();
            threadInputCount_ = 0;
            replies_->Write(&reply, sizeof reply);
            break;
        }
        case kQuit:
            // The model is deleted before the closing reply goes out, so it is gone by the time
            // the audio side hears of the end.
            threadModel_.reset();
            SendClosed();
            return;
        case kReserved: break;
        default: throw std::logic_error("Invalid foreground message id.");
        }
    }
}

// Every whole frame gathered goes through the model (silence without one) and
// back, unless the samples belong to a model that has gone since: the audio
// side starts its frames afresh with each model, so those get no answer. The
// rest of the input waits for more.
void NamBackgroundProcessor::ProcessSamples(std::uint64_t sequence)
{
    // With 600 samples and frames of 256, two frames (512 samples) are run and 88 wait.
    const std::size_t frames = threadInputCount_ / frameSize_;
    const std::size_t total = frames * frameSize_;
    const bool current = sequence == sequence_.load(std::memory_order_acquire);
    const bool run = current && threadModel_;
    for (std::size_t k = 0; k < total; k += frameSize_)
    {
        float* in = threadInput_.data() + k;
        float* out = threadOutput_.data() + k;
        if (!run)
        {
            std::fill(out, out + frameSize_, 0.0f);
            continue;
        }
        // Scaled in place, as these samples are discarded once the batch is done.
        for (std::size_t i = 0; i < frameSize_; ++i)
            in[i] *= threadInputGain_;
        threadModel_->Process(in, out, frameSize_);
        if (!AllFinite(out, static_cast<std::uint32_t>(frameSize_)))
        {
            // The model overflowed: a silent frame, and the model starts again from rest.
            std::fill(out, out + frameSize_, 0.0f);
            threadModel_->Prewarm();
            continue;
        }
        for (std::size_t i = 0; i < frameSize_; ++i)
            out[i] *= threadOutputGain_;
    }

    // Output the audio side no longer wants (the model changed or stopped
    // meanwhile) is not sent: it restarts its frames with the next model.
    SamplesMessage reply;
    reply.sequence = threadSequence_;
    for (std::size_t k = 0; current && k < total; k += kPacketSamples)
    {
        // Checked again before each packet, because the audio side may change the model while a
        // batch is being sent.
        if (threadSequence_ != sequence_.load(std::memory_order_acquire))
            break;
        reply.count = std::min(kPacketSamples, total - k);
        std::memcpy(reply.samples, threadOutput_.data() + k, reply.count * sizeof(float));
        replies_->Write(&reply, reply.Bytes());
    }
    std::copy(threadInput_.begin() + static_cast<std::ptrdiff_t>(total),
              threadInput_.begin() + static_cast<std::ptrdiff_t>(threadInputCount_), threadInput_.begin());
    threadInputCount_ -= total;
}

// Depends on both model and settings, so it runs after a change to either. Without a model the
// gains are 0 and none from an earlier model linger.
void NamBackgroundProcessor::SetBgVolumes()
{
    if (threadModel_)
    {
        const NamVolumeAdjustments gains = CalculateNamVolumeAdjustments(threadModel_.get(), threadSettings_);
        threadInputGain_ = gains.inputGain;
        threadOutputGain_ = gains.outputGain;
    }
    else
    {
        threadInputGain_ = 0.0f;
        threadOutputGain_ = 0.0f;
    }
}

}  // namespace vorn::nam_impl
