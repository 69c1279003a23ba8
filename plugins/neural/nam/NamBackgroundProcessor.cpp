#include "plugins/neural/nam/NamBackgroundProcessor.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "dsp/Finite.h"
#include "framework/util/FloatingPointMode.h"
#include "plugins/neural/nam/NeuralAudioDsp.h"

namespace vorn::nam_impl {

namespace {

enum MessageId : std::int32_t
{
    kSetModel = 1,
    kSetCalibration = 2,
    kStop = 3,
    kQuit = 4,
    kStopReply = 5,
    kClosed = 6,
};

// A refused real-time priority costs timing, not function: said once per process.
std::atomic<bool> priorityWarningShown{false};

void WarnPriorityRefused(int error)
{
    if (priorityWarningShown.exchange(true))
        return;
    std::printf("VornNAM: Failed to set background thread priority. (%s)\n", std::strerror(error));
}

std::size_t PowerOfTwoAtLeast(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

}  // namespace

NamBackgroundProcessor::NamBackgroundProcessor(NamBackgroundProcessorListener* listener, int sampleRate)
    : listener_(listener), sampleRate_(sampleRate > 0 ? sampleRate : 48000)
{
    sem_init(&wake_, 0, 0);
}

NamBackgroundProcessor::~NamBackgroundProcessor()
{
    if (thread_)
    {
        // The owner normally closes first; without it, the thread is told to
        // quit and what it gives back is deleted here.
        if (!closed_.load(std::memory_order_acquire))
        {
            Command quit;
            quit.id = kQuit;
            while (!commands_.Push(quit))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            WakeIfAsleep();
        }
        thread_->join();
        while (const Reply* reply = replies_.Peek())
        {
            delete reply->model;
            replies_.Pop();
        }
        while (const Command* command = commands_.Peek())
        {
            delete command->model;
            commands_.Pop();
        }
    }
    sem_destroy(&wake_);
}

void NamBackgroundProcessor::Prepare(std::size_t latency, std::size_t longestPiece)
{
    latency_ = std::max<std::size_t>(latency, 1);
    // Room for the frame the output lags by, the piece on its way and as much
    // again for a thread that falls behind, before input has to be dropped.
    const std::size_t size = PowerOfTwoAtLeast(4 * (latency_ + std::max<std::size_t>(longestPiece, 1)));
    if (size != ringSize_)
    {
        ringSize_ = size;
        input_.assign(size, 0.0f);
        output_.assign(size, 0.0f);
    }
    threadInput_.assign(std::min(size, kLargestRun), 0.0f);
    threadOutput_.assign(threadInput_.size(), 0.0f);
    commands_.Reset(kCommandSlots);
    replies_.Reset(kReplySlots);
}

void NamBackgroundProcessor::Start()
{
    if (thread_)
        return;
    if (ringSize_ == 0)
        Prepare(2048);
    commands_.Reset(kCommandSlots);
    replies_.Reset(kReplySlots);
    while (sem_trywait(&wake_) == 0)
    {}
    written_.store(0, std::memory_order_relaxed);
    dropped_.store(0, std::memory_order_relaxed);
    consumed_.store(0, std::memory_order_relaxed);
    processed_.store(0, std::memory_order_relaxed);
    position_ = modelStart_ = lostUntil_ = 0;
    modelOnThread_ = false;
    lateReads_ = 0;
    taken_ = 0;
    asleep_.store(false, std::memory_order_relaxed);
    closed_.store(false, std::memory_order_relaxed);
    failure_[0] = '\0';
    thread_ = std::make_unique<std::thread>([this] { ThreadProc(); });
    // Named before it first runs, so it is never seen without its name.
    pthread_setname_np(thread_->native_handle(), kThreadName);
}

// With what was just published: either the thread sees it before it sleeps,
// or this sees the thread asleep and wakes it. Both sides swap the flag, so
// one swap reads the other's: the thread's swap then carries what was
// published before ours, or ours finds the thread asleep.
void NamBackgroundProcessor::WakeIfAsleep()
{
    if (asleep_.exchange(false, std::memory_order_acq_rel))
        sem_post(&wake_);
}

bool NamBackgroundProcessor::Send(const Command& command, std::size_t keepFree)
{
    if (commands_.Room() <= keepFree || !commands_.Push(command))
        return false;
    WakeIfAsleep();
    return true;
}

bool NamBackgroundProcessor::fgSetModel(NeuralAudioDsp* model, const NamCalibrationSettings& settings)
{
    if (!Running())
        return false;
    Command command;
    command.id = kSetModel;
    command.model = model;
    command.settings = settings;
    command.position = position_;
    if (!Send(command, 2))
        return false;
    modelStart_ = position_;
    modelOnThread_ = true;
    return true;
}

void NamBackgroundProcessor::fgSetCalibration(const NamCalibrationSettings& settings)
{
    if (!Running())
        return;
    Command command;
    command.id = kSetCalibration;
    command.settings = settings;
    command.position = position_;
    Send(command, 2);
}

bool NamBackgroundProcessor::fgStop()
{
    if (!Running())
        return false;
    Command command;
    command.id = kStop;
    command.position = position_;
    if (!Send(command, 1))
        return false;
    modelOnThread_ = false;
    return true;
}

void NamBackgroundProcessor::fgWrite(const float* samples, std::size_t count)
{
    if (!Running() || count == 0)
        return;
    const std::uint64_t consumed = consumed_.load(std::memory_order_acquire);
    if (position_ + count - consumed > ringSize_)
    {
        // The thread is this far behind: it skips what it has not taken yet
        // and starts again here, and the output up to here is late.
        lostUntil_ = position_ + count;
        dropped_.store(lostUntil_, std::memory_order_release);
    }
    else
    {
        const std::size_t at = static_cast<std::size_t>(position_ & (ringSize_ - 1));
        const std::size_t first = std::min(count, ringSize_ - at);
        std::memcpy(input_.data() + at, samples, first * sizeof(float));
        std::memcpy(input_.data(), samples + first, (count - first) * sizeof(float));
    }
    position_ += count;
    written_.store(position_, std::memory_order_release);
    WakeIfAsleep();
}

NamBackgroundProcessor::Output NamBackgroundProcessor::fgRead(float* samples, std::size_t count)
{
    if (!thread_ || closed_.load(std::memory_order_acquire))
    {
        fgProcessMessage();  // the thread's last word, when it failed
        std::fill(samples, samples + count, 0.0f);
        return Output::Closed;
    }
    // The check is one load: output before the model's start, or before input
    // that had to be dropped, is not this model's or not there at all.
    const std::uint64_t from = position_ - std::min<std::uint64_t>(position_, latency_);
    if (!modelOnThread_ || position_ < latency_ || from < modelStart_ || from < lostUntil_ ||
        processed_.load(std::memory_order_acquire) < from + count)
    {
        ++lateReads_;
        return Output::Late;
    }
    const std::size_t at = static_cast<std::size_t>(from & (ringSize_ - 1));
    const std::size_t first = std::min(count, ringSize_ - at);
    std::memcpy(samples, output_.data() + at, first * sizeof(float));
    std::memcpy(samples + first, output_.data(), (count - first) * sizeof(float));
    listener_->onSamplesOut(static_cast<unsigned long>(modelStart_), samples, static_cast<unsigned long>(count));
    return Output::Ready;
}

void NamBackgroundProcessor::HandleReply(const Reply& reply)
{
    switch (reply.id)
    {
    case kStopReply: listener_->onStopBackgroundProcessingReply(reply.model); break;
    case kClosed: listener_->onBackgroundProcessingComplete(); break;
    default: break;
    }
}

bool NamBackgroundProcessor::fgProcessMessage()
{
    bool handled = false;
    for (int i = 0; i < kRepliesPerPass; ++i)
    {
        const Reply* reply = replies_.Peek();
        if (!reply)
            break;
        const Reply copy = *reply;
        replies_.Pop();
        HandleReply(copy);
        handled = true;
    }
    return handled;
}

void NamBackgroundProcessor::fgClose()
{
    if (!thread_)
        return;
    if (!closed_.load(std::memory_order_acquire))
    {
        Command quit;
        quit.id = kQuit;
        quit.position = position_;
        while (!commands_.Push(quit))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        WakeIfAsleep();
    }
    thread_->join();
    thread_.reset();
    while (fgProcessMessage())
    {}
    // Models handed over that the thread never took (it had failed) are ours again.
    while (const Command* command = commands_.Peek())
    {
        delete command->model;
        commands_.Pop();
    }
    modelOnThread_ = false;
}

// ---- the thread -------------------------------------------------------------------

void NamBackgroundProcessor::ThreadProc()
{
    sched_param priority{};
    priority.sched_priority = kThreadPriority;
    if (const int error = pthread_setschedparam(pthread_self(), SCHED_RR, &priority); error != 0)
        WarnPriorityRefused(error);
    // The model runs as it would on the audio thread, where every run has
    // subnormal numbers flushed (and so gives the same output there and here).
    const ScopedFlushDenormals flushDenormals;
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
    if (failure_[0] == '\0')
        std::snprintf(failure_, sizeof failure_, "unknown error");
    threadModel_.reset();
    SendClosed();
}

void NamBackgroundProcessor::SendClosed()
{
    // The reply goes first: an audio side that sees the flag finds the
    // reply waiting in the same pass.
    Reply closed;
    closed.id = kClosed;
    replies_.Push(closed);
    closed_.store(true, std::memory_order_release);
}

bool NamBackgroundProcessor::WorkWaiting() const
{
    const Command* next = commands_.Peek();
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    return written > taken_ || (next && next->position <= written);
}

// Sleeps until the audio side publishes something, unless it already has.
void NamBackgroundProcessor::WaitForWork()
{
    asleep_.exchange(true, std::memory_order_acq_rel);
    if (WorkWaiting())
    {
        // Taking the flag back; if the audio side took it first, its post
        // only makes one empty pass later.
        asleep_.exchange(false, std::memory_order_acq_rel);
        return;
    }
    while (sem_wait(&wake_) != 0 && errno == EINTR)
    {}
}

void NamBackgroundProcessor::ServeCommands()
{
    const double frameSeconds = static_cast<double>(latency_) / sampleRate_;
    const auto look = std::chrono::duration<double>(std::clamp(frameSeconds / kLooksPerFrame, 1e-4, 2e-3));
    const auto patience = std::chrono::duration<double>(std::max(frameSeconds * kFramesBeforeSleep, 2e-3));
    auto lastWork = std::chrono::steady_clock::now();
    for (;;)
    {
        const std::uint64_t before = taken_;
        const std::size_t commandsBefore = commandsServed_;
        if (!Serve())
            return;
        const auto now = std::chrono::steady_clock::now();
        if (taken_ != before || commandsServed_ != commandsBefore)
            lastWork = now;
        if (now - lastWork < patience)
            std::this_thread::sleep_for(look);
        else
            WaitForWork();
    }
}

// Runs the model on all input written and applies every message whose
// position it has reached, in order; false once told to quit. The audio side
// wakes the thread after everything it publishes, so going back to sleep when
// nothing new came while this ran misses nothing.
bool NamBackgroundProcessor::Serve()
{
    for (;;)
    {
        // Input first: a message sent after it was published holds from its
        // end or later, so none is passed over.
        const std::uint64_t written = written_.load(std::memory_order_acquire);
        const Command* next = commands_.Peek();
        if (next && next->position <= written)
        {
            const Command command = *next;
            if (command.id == kSetModel)
            {
                // The model going was only wanted up to here.
                taken_ = std::max(taken_, command.position);
                consumed_.store(taken_, std::memory_order_release);
                processed_.store(taken_, std::memory_order_release);
            }
            else
            {
                RunModel(command.position);
            }
            commands_.Pop();
            ++commandsServed_;
            switch (command.id)
            {
            case kSetModel:
                threadModel_.reset(command.model);
                threadSettings_ = command.settings;
                SetBgVolumes();
                break;
            case kSetCalibration:
                threadSettings_ = command.settings;
                SetBgVolumes();
                break;
            case kStop: {
                Reply reply;
                reply.id = kStopReply;
                reply.model = threadModel_.release();
                if (!replies_.Push(reply))
                    delete reply.model;
                SetBgVolumes();
                break;
            }
            case kQuit:
                threadModel_.reset();
                SendClosed();
                return false;
            default: throw std::logic_error("Invalid foreground message id.");
            }
            continue;
        }
        RunModel(written);
        next = commands_.Peek();
        if (written_.load(std::memory_order_acquire) == written && (!next || next->position > written))
            return true;
    }
}

// The model on the input from where the thread stands to `until`, in runs
// of at most kLargestRun samples, each published as soon as it is done.
// Without a model the output is silence.
void NamBackgroundProcessor::RunModel(std::uint64_t until)
{
    while (taken_ < until)
    {
        const std::uint64_t dropped = dropped_.load(std::memory_order_acquire);
        if (dropped > taken_)
        {
            taken_ = std::min(dropped, until);
            consumed_.store(taken_, std::memory_order_release);
            processed_.store(taken_, std::memory_order_release);
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(until - taken_, threadInput_.size()));
        const std::size_t at = static_cast<std::size_t>(taken_ & (ringSize_ - 1));
        const std::size_t first = std::min(n, ringSize_ - at);
        float* in = threadInput_.data();
        float* out = threadOutput_.data();
        std::memcpy(in, input_.data() + at, first * sizeof(float));
        std::memcpy(in + first, input_.data(), (n - first) * sizeof(float));
        consumed_.store(taken_ + n, std::memory_order_release);
        if (!threadModel_)
        {
            std::fill(out, out + n, 0.0f);
        }
        else
        {
            for (std::size_t i = 0; i < n; ++i)
                in[i] *= threadInputGain_;
            threadModel_->Process(in, out, n);
            if (!AllFinite(out, static_cast<std::uint32_t>(n)))
            {
                // The model overflowed: silence, and the model starts again from rest.
                std::fill(out, out + n, 0.0f);
                threadModel_->Prewarm();
            }
            else
            {
                for (std::size_t i = 0; i < n; ++i)
                    out[i] *= threadOutputGain_;
            }
        }
        std::memcpy(output_.data() + at, out, first * sizeof(float));
        std::memcpy(output_.data(), out + first, (n - first) * sizeof(float));
        taken_ += n;
        processed_.store(taken_, std::memory_order_release);
    }
}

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
