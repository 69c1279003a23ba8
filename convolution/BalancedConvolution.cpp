#include "convolution/BalancedConvolution.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "convolution/HeadFir.h"
#include "framework/util/ThreadUtil.h"

#ifdef VORN_SEAMS
#include <cstdlib>
#include <cstring>
#endif

namespace QmNumerics {

namespace {

// The assembly thread reads each section queue a piece at a time: runs of
// whole cache lines the processor fetches ahead, where 16 samples from one
// queue and then from the next cost it a cache miss each (the section
// threads' transforms, on the same core, have evicted the queues meanwhile).
constexpr size_t kAssemblyBlock = BalancedConvolution::kMaxPiece;
// What a section thread keeps in hand when it puts off a block: the assembly
// queue's lead, one piece of the audio thread's and one assembly block.
constexpr size_t kWakeMargin =
    Implementation::AssemblyQueue::kCapacity + BalancedConvolution::kMaxPiece + kAssemblyBlock;
// The audio thread waits for assembled output in slices, so that time the
// whole process spends stopped (a debugger, SIGSTOP) counts as one slice at
// most, not as a stall.
constexpr std::chrono::milliseconds kWaitSlice{100};
// Sections of this size run in the head FIR instead (FoldSmallestSectionsIntoHead).
constexpr size_t kFoldedSectionSize = 128;
constexpr int kStallSlices = static_cast<int>(BalancedConvolution::kStallLimit / kWaitSlice);
// A live host's audio thread looks at the background's progress more often.
constexpr std::chrono::milliseconds kLiveWaitSlice{10};
constexpr int kLiveStallSlices = static_cast<int>(BalancedConvolution::kLiveStallLimit / kLiveWaitSlice);

void PrintThreadFailure(const std::string& what)
{
    std::cout << "ERROR: Unexpected exception in SynchronizedConvolution service thread. (" << what << ")" << std::endl;
}

void CheckFinite(const std::vector<float>& impulse, size_t size)
{
    const size_t n = std::min(size, impulse.size());
    for (size_t i = 0; i < n; ++i)
    {
        if (!std::isfinite(impulse[i]))
            throw std::invalid_argument("The impulse response has a sample that is not a finite number (sample " +
                                        std::to_string(i) + ").");
    }
}

// The first `size` samples, zeros where the impulse is shorter.
std::vector<float> FirstSamples(const std::vector<float>& impulse, size_t size)
{
    std::vector<float> samples(size, 0.0f);
    std::copy_n(impulse.begin(), std::min(size, impulse.size()), samples.begin());
    return samples;
}

// The planner's first sections, of its smallest size, join the head FIR on
// the audio thread. At 128 taps a direct FIR in vectors costs about what a
// section's transforms do, and running them there spares their thread a
// wake-up every 128 samples and the assembly thread their queues (on a busy
// or virtual machine a wake-up costs more than the section's arithmetic).
void FoldSmallestSectionsIntoHead(SectionSchedule& schedule, size_t size)
{
    size_t folded = 0;
    while (folded < schedule.sections.size() && schedule.sections[folded].size == kFoldedSectionSize)
        ++folded;
    if (folded == 0)
        return;
    const SectionPlan& last = schedule.sections[folded - 1];
    schedule.headLength = std::min(size, last.sampleOffset + last.size);
    schedule.sections.erase(schedule.sections.begin(), schedule.sections.begin() + static_cast<std::ptrdiff_t>(folded));
}

#ifdef VORN_SEAMS
// Failure injection for the engine's tests (test-only twin): the variable
// VORN_SEAM_CONVOLUTION_FAULT, read when an engine is built, names one fault
// of that engine: "section-throw" and "section-stall" (its first section,
// from its fourth block), "assembly-throw" (after 1024 samples)
// and "assembly-startup".
enum class Fault
{
    None,
    SectionThrow,
    SectionStall,
    AssemblyThrow,
    AssemblyStartup,
};

std::atomic<const void*> gFaultySection{nullptr};
std::atomic<const void*> gFaultyEngine{nullptr};
std::atomic<Fault> gFault{Fault::None};

Fault FaultFromEnvironment()
{
    const char* value = std::getenv("VORN_SEAM_CONVOLUTION_FAULT");
    if (value == nullptr)
        return Fault::None;
    if (std::strcmp(value, "section-throw") == 0)
        return Fault::SectionThrow;
    if (std::strcmp(value, "section-stall") == 0)
        return Fault::SectionStall;
    if (std::strcmp(value, "assembly-throw") == 0)
        return Fault::AssemblyThrow;
    if (std::strcmp(value, "assembly-startup") == 0)
        return Fault::AssemblyStartup;
    return Fault::None;
}

bool EngineFault(const void* engine, Fault fault)
{
    return gFaultyEngine.load() == engine && gFault.load() == fault;
}
#endif

}  // namespace

namespace Implementation {

void AssemblyQueue::Close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed.exchange(true);
    }
    dataAvailable.notify_all();
    spaceAvailable.notify_all();
}

}  // namespace Implementation

BalancedConvolution::ThreadedDirectSection::ThreadedDirectSection(const SectionPlan& plan,
                                                                  const std::vector<float>& impulse,
                                                                  const std::vector<float>* impulseRight,
                                                                  std::atomic<uint64_t>& progress)
    : directSection(plan, impulse, impulseRight),
      lag(static_cast<int64_t>(std::max(plan.sampleOffset, 2 * plan.size + kWakeMargin) - 2 * plan.size - kWakeMargin)),
      inputPosition(static_cast<int64_t>(plan.inputDelay) - static_cast<int64_t>(plan.size) - lag),
      prefill(plan.sampleOffset + plan.inputDelay - plan.size - static_cast<size_t>(lag)), progress(progress)
{
    // A block runs once its input is `lag` old, when the assembly thread has
    // read at least as far as that input: the queue then holds at most the
    // offset less the lag (two blocks and the margin for large sections).
    // Room for that, one assembly queue and one piece beyond it, and one
    // grant read but not yet released. A section that finds no room (a live
    // host's audio thread running on without the sections) waits for the next
    // publish.
    const size_t e = plan.sampleOffset - static_cast<size_t>(lag) + Implementation::AssemblyQueue::kCapacity +
                     BalancedConvolution::kMaxPiece;
    outputQueue.SetSize(e + LocklessQueue::kMaxGrant);
    outputQueue.SetRefillThreshold(static_cast<int32_t>(e / 2 + LocklessQueue::kMaxGrant));
    // The pre-roll: the k-th sample read is this section's share of output
    // sample k of the whole convolution.
    outputQueue.Write(prefill, 0, std::vector<float>(prefill, 0.0f));
}

bool BalancedConvolution::ThreadedDirectSection::Execute(AudioThreadToBackgroundQueue& input,
                                                         Implementation::SectionScratch& scratch)
{
    const size_t n = directSection.Size();
    bool executed = false;
    waitingForRoom.store(false, std::memory_order_relaxed);
    while (true)
    {
        // A stopped background first: once nobody reads the queue, the audio
        // thread may run past input this section has not read yet.
        if (outputQueue.IsClosed())
            throw DelayLineClosedException();
        if (!input.IsReadReady(inputPosition, n + static_cast<size_t>(lag)))
            return executed;
        if (!outputQueue.WriterHasRoom(n))
        {
            // Said before looking again (both sequentially consistent, as
            // are the reader's release and its look at the flag), so that
            // the assembly thread either sees the flag at its next underrun
            // or freed the room before this second look.
            waitingForRoom.store(true);
            if (!outputQueue.WriterHasRoom(n))
                return executed;
            waitingForRoom.store(false, std::memory_order_relaxed);
        }
#ifdef VORN_SEAMS
        const int64_t blocksDone =
            (inputPosition + lag - (static_cast<int64_t>(directSection.Plan().inputDelay) - static_cast<int64_t>(n))) /
            static_cast<int64_t>(n);
        if (gFaultySection.load() == this && blocksDone >= 3)
        {
            if (gFault.load() == Fault::SectionThrow)
                throw std::runtime_error("Injected section failure.");
            if (gFault.load() == Fault::SectionStall)
            {
                while (true)
                    input.WaitForPublish(input.PublishedWritePosition());
            }
        }
#endif
        directSection.Execute(input, inputPosition, outputQueue, scratch);
        inputPosition += static_cast<int64_t>(n);
        progress.fetch_add(1, std::memory_order_relaxed);
        executed = true;
    }
}

void BalancedConvolution::DirectSectionThread::Execute(AudioThreadToBackgroundQueue& input)
{
    Implementation::SetDenormalsToZero();
    while (true)
    {
        const int64_t last = input.PublishedWritePosition();
        bool any = false;
        bool anyWaitingForRoom = false;
        // The thread's smallest sections start their blocks a few samples
        // apart: it sleeps until the last of their blocks is complete, so
        // that it wakes once per period of its smallest size rather than
        // once per block of each, as far as every section's slack allows: a
        // block is due (its first output with the assembly queue full ahead
        // of the audio thread) its offset less its size after its input.
        size_t smallest = SIZE_MAX;
        for (const ThreadedDirectSection* section : sections)
            smallest = std::min(smallest, section->directSection.Size());
        int64_t firstBlockEnd = INT64_MAX;
        int64_t lastSmallestEnd = INT64_MIN;
        int64_t latestWake = INT64_MAX;
        for (ThreadedDirectSection* section : sections)
        {
            if (section->Execute(input, scratch))
                any = true;
            if (section->waitingForRoom.load(std::memory_order_relaxed))
            {
                anyWaitingForRoom = true;
                continue;
            }
            const SectionPlan& plan = section->directSection.Plan();
            const int64_t end = section->inputPosition + static_cast<int64_t>(plan.size) + section->lag;
            firstBlockEnd = std::min(firstBlockEnd, end);
            if (plan.size == smallest)
                lastSmallestEnd = std::max(lastSmallestEnd, end);
            const int64_t slack = static_cast<int64_t>(plan.sampleOffset) - static_cast<int64_t>(plan.size) -
                                  static_cast<int64_t>(kWakeMargin) - section->lag;
            latestWake = std::min(latestWake, end + std::max<int64_t>(slack, 0));
        }
        // More input may have arrived while the sections ran.
        if (any)
            continue;
        const int64_t target = std::min(std::max(firstBlockEnd, lastSmallestEnd), latestWake);
        input.WaitForPublish(last, anyWaitingForRoom ? INT64_MIN : target);
    }
}

BalancedConvolution::BalancedConvolution(SchedulerPolicy policy, size_t size, const std::vector<float>& impulse,
                                         size_t sampleRate, size_t maxAudioBufferSize)
    : stereo(false), schedulerPolicy(policy)
{
    Build(size, impulse, nullptr, sampleRate, maxAudioBufferSize);
}

BalancedConvolution::BalancedConvolution(SchedulerPolicy policy, size_t size, const std::vector<float>& impulseLeft,
                                         const std::vector<float>& impulseRight, size_t sampleRate,
                                         size_t maxAudioBufferSize)
    : stereo(true), schedulerPolicy(policy)
{
    Build(size, impulseLeft, &impulseRight, sampleRate, maxAudioBufferSize);
}

BalancedConvolution::~BalancedConvolution()
{
    Close();
}

void BalancedConvolution::Build(size_t size, const std::vector<float>& impulse, const std::vector<float>* impulseRight,
                                size_t sampleRate, size_t maxAudioBufferSize)
{
    CheckFinite(impulse, size);
    if (impulseRight != nullptr)
        CheckFinite(*impulseRight, size);
    const std::vector<float> left = FirstSamples(impulse, size);
    const std::vector<float> right = impulseRight != nullptr ? FirstSamples(*impulseRight, size) : std::vector<float>();

    assemblyQueue.bufferLeft.assign(Implementation::AssemblyQueue::kCapacity, 0.0f);
    if (stereo)
        assemblyQueue.bufferRight.assign(Implementation::AssemblyQueue::kCapacity, 0.0f);
    assembledLeft.assign(kMaxPiece, 0.0f);
    assembledRight.assign(stereo ? kMaxPiece : 0, 0.0f);

    schedule = PlanSections(size, stereo, sampleRate, maxAudioBufferSize);
    FoldSmallestSectionsIntoHead(schedule, size);
    headLength = schedule.headLength;
    headImpulse = ReversedHead(left, headLength);
    headTaps = Implementation::PaddedHeadTaps(headImpulse);
    if (stereo)
    {
        headImpulseRight = ReversedHead(right, headLength);
        headTapsRight = Implementation::PaddedHeadTaps(headImpulseRight);
    }
    const size_t history = headTaps.empty() ? 0 : headTaps.size() - 1 + kMaxPiece;
    historyLeft.assign(history, 0.0f);
    historyRight.assign(stereo ? history : 0, 0.0f);
    inputQueue.SetSize(schedule.maxDelay + 1, kLargestInputRead, schedulerPolicy, stereo);
    stallFrames = static_cast<size_t>(sampleRate * static_cast<size_t>(kStallLimit.count()) / 1000);

    threadedSections.reserve(schedule.sections.size());
    for (const SectionPlan& plan : schedule.sections)
        threadedSections.push_back(
            std::make_unique<ThreadedDirectSection>(plan, left, stereo ? &right : nullptr, backgroundProgress));

#ifdef VORN_SEAMS
    const Fault fault = FaultFromEnvironment();
    gFault.store(fault);
    gFaultyEngine.store(this);
    gFaultySection.store((fault == Fault::SectionThrow || fault == Fault::SectionStall) && !threadedSections.empty()
                             ? threadedSections.front().get()
                             : nullptr);
#endif

    try
    {
        PrepareThreads();
    }
    catch (...)
    {
        Close();
        throw;
    }
}

BalancedConvolution::DirectSectionThread& BalancedConvolution::GetDirectSectionThread(int threadNumber)
{
    for (const std::unique_ptr<DirectSectionThread>& thread : sectionThreads)
    {
        if (thread->threadNumber == threadNumber)
            return *thread;
    }
    sectionThreads.push_back(std::make_unique<DirectSectionThread>());
    sectionThreads.back()->threadNumber = threadNumber;
    return *sectionThreads.back();
}

void BalancedConvolution::PrepareThreads()
{
    for (const std::unique_ptr<ThreadedDirectSection>& section : threadedSections)
    {
        DirectSectionThread& thread = GetDirectSectionThread(section->directSection.Plan().threadNumber);
        thread.sections.push_back(section.get());
        thread.scratch.Reserve(section->directSection.Size(), section->directSection.IsStereo());
        section->outputQueue.SetCallback(this);
    }
    for (const std::unique_ptr<DirectSectionThread>& thread : sectionThreads)
    {
        DirectSectionThread* body = thread.get();
        inputQueue.CreateThread(
            [this, body] {
                try
                {
                    body->Execute(inputQueue);
                }
                catch (const DelayLineClosedException&)
                {
                    throw;  // shutting down: ends quietly
                }
                catch (...)
                {
                    // The ring's thread procedure reports the error; the audio
                    // thread must not wait for this thread's output any more.
                    StopBackground();
                    throw;
                }
            },
            thread->threadNumber);
    }
    if (sectionThreads.empty())
        return;
    assemblyThread = std::make_unique<std::thread>(&BalancedConvolution::AssemblyThreadProc, this);
    WaitForAssemblyThreadStartup();
}

void BalancedConvolution::WaitForAssemblyThreadStartup()
{
    std::unique_lock<std::mutex> lock(startupMutex);
    while (!assemblyThreadStartupSucceeded)
    {
        if (!assemblyThreadStartupError.empty())
            throw std::logic_error(assemblyThreadStartupError);
        startupCondition.wait(lock);
    }
}

void BalancedConvolution::SetAssemblyThreadStartupSucceeded()
{
    {
        std::lock_guard<std::mutex> lock(startupMutex);
        assemblyThreadStartupSucceeded = true;
    }
    startupCondition.notify_all();
}

void BalancedConvolution::SetAssemblyThreadStartupFailed(const std::string& message)
{
    {
        std::lock_guard<std::mutex> lock(startupMutex);
        assemblyThreadStartupError = message;
    }
    startupCondition.notify_all();
}

std::string BalancedConvolution::StartupWarning()
{
    std::string warning = inputQueue.StartupWarning();
    if (!warning.empty())
        return warning;
    std::lock_guard<std::mutex> lock(startupMutex);
    return assemblyThreadWarning;
}

void BalancedConvolution::AssemblyThreadProc()
{
    Implementation::SetDenormalsToZero();
    vorn::SetThreadName("cr_assembly");
    try
    {
        vorn::SetRtThreadPriority(kAssemblyThreadPriority);
    }
    catch (const std::exception& e)
    {
        // Without real-time rights the engine still works, at normal priority.
        std::lock_guard<std::mutex> lock(startupMutex);
        assemblyThreadWarning = vorn::RtPriorityRefusedWarning(e.what());
    }
#ifdef VORN_SEAMS
    if (EngineFault(this, Fault::AssemblyStartup))
    {
        SetAssemblyThreadStartupFailed("Injected start-up failure.");
        return;
    }
#endif
    SetAssemblyThreadStartupSucceeded();

    try
    {
        AssembleBlocks();
    }
    catch (const DelayLineClosedException&)
    {
        if (stalled.load(std::memory_order_acquire) && inputQueue.ClaimFailureReport())
            PrintThreadFailure("Section output stalled; the convolution goes on with its head only.");
    }
    catch (const std::exception& e)
    {
        if (inputQueue.ClaimFailureReport())
            PrintThreadFailure(e.what());
        StopBackground();
    }
    catch (...)
    {
        if (inputQueue.ClaimFailureReport())
            PrintThreadFailure("unknown error");
        StopBackground();
    }
}

void BalancedConvolution::AssembleBlocks()
{
    float left[kAssemblyBlock];
    float right[kAssemblyBlock];
    Implementation::AssemblyQueue& queue = assemblyQueue;
    const size_t capacity = Implementation::AssemblyQueue::kCapacity;
#ifdef VORN_SEAMS
    uint64_t blocks = 0;
#endif
    while (true)
    {
#ifdef VORN_SEAMS
        if (++blocks * kAssemblyBlock > 1024 && EngineFault(this, Fault::AssemblyThrow))
            throw std::runtime_error("Injected assembly failure.");
#endif
        // Section by section, a block at a time, but each output sample
        // summed in the same order as one at a time: in double over a
        // thread's sections, then in float over the threads.
        std::fill_n(left, kAssemblyBlock, 0.0f);
        std::fill_n(right, kAssemblyBlock, 0.0f);
        for (const std::unique_ptr<DirectSectionThread>& thread : sectionThreads)
        {
            double sumLeft[kAssemblyBlock] = {};
            double sumRight[kAssemblyBlock] = {};
            for (ThreadedDirectSection* section : thread->sections)
                section->outputQueue.ReadAdding(kAssemblyBlock, sumLeft, stereo ? sumRight : nullptr);
            for (size_t i = 0; i < kAssemblyBlock; ++i)
            {
                left[i] += static_cast<float>(sumLeft[i]);
                right[i] += static_cast<float>(sumRight[i]);
            }
        }

        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            size_t source = 0;
            while (source < kAssemblyBlock)
            {
                if (queue.closed.load())
                    throw DelayLineClosedException();
                if (queue.count >= capacity)
                {
                    // Full: sleep until the audio thread has taken half (one
                    // wake-up per half queue rather than per piece).
                    queue.writerWaiting = true;
                    queue.spaceAvailable.wait(lock);
                    continue;
                }
                const size_t n = std::min(capacity - queue.count, kAssemblyBlock - source);
                for (size_t k = 0; k < n; ++k)
                {
                    const size_t slot = (queue.writeIndex + k) % capacity;
                    queue.bufferLeft[slot] = left[source + k];
                    if (stereo)
                        queue.bufferRight[slot] = right[source + k];
                }
                queue.writeIndex = (queue.writeIndex + n) % capacity;
                queue.count += n;
                source += n;
            }
        }
        queue.dataAvailable.notify_all();
        backgroundProgress.fetch_add(1, std::memory_order_relaxed);
    }
}

size_t BalancedConvolution::TakeAssembled(size_t frames)
{
    frames = std::min(frames, kMaxPiece);
    const auto silence = [&] {
        std::fill_n(assembledLeft.begin(), frames, 0.0f);
        if (stereo)
            std::fill_n(assembledRight.begin(), frames, 0.0f);
        return frames;
    };
    if (threadedSections.empty() || frames == 0)
        return silence();

    Implementation::AssemblyQueue& queue = assemblyQueue;
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (owed != 0 && StillBehind(lock, frames))
        return silence();
    if (queue.count == 0 && !queue.closed.load())
    {
        audioWaitCount.fetch_add(1, std::memory_order_relaxed);
        const std::chrono::milliseconds slice = liveHost ? kLiveWaitSlice : kWaitSlice;
        const int limit = liveHost ? kLiveStallSlices : kStallSlices;
        int idleSlices = 0;
        uint64_t progress = backgroundProgress.load(std::memory_order_relaxed);
        while (queue.count == 0 && !queue.closed.load())
        {
            if (queue.dataAvailable.wait_for(lock, slice) != std::cv_status::timeout || queue.count != 0)
                continue;
            const uint64_t now = backgroundProgress.load(std::memory_order_relaxed);
            idleSlices = now == progress ? idleSlices + 1 : 0;
            progress = now;
            if (idleSlices < limit)
                continue;
            if (liveHost)
            {
                // One dropout for the live host, then no more waiting until
                // the background has caught up with these frames.
                lateCount.fetch_add(1, std::memory_order_relaxed);
                owed = frames;
                owedCount.store(owed, std::memory_order_relaxed);
                owedProgress = now;
                idleFrames = frames;
                lock.unlock();
                return silence();
            }
            MarkStalled();
        }
    }
    if (queue.count == 0)
    {
        lock.unlock();
        if (stalled.load(std::memory_order_acquire))
        {
            queue.spaceAvailable.notify_all();
            CloseSectionQueues();
        }
        return silence();
    }

    const size_t capacity = Implementation::AssemblyQueue::kCapacity;
    const size_t n = std::min(frames, queue.count);
    const size_t first = std::min(n, capacity - queue.readIndex);
    std::copy_n(queue.bufferLeft.begin() + static_cast<std::ptrdiff_t>(queue.readIndex), first, assembledLeft.begin());
    std::copy_n(queue.bufferLeft.begin(), n - first, assembledLeft.begin() + static_cast<std::ptrdiff_t>(first));
    if (stereo)
    {
        std::copy_n(queue.bufferRight.begin() + static_cast<std::ptrdiff_t>(queue.readIndex), first,
                    assembledRight.begin());
        std::copy_n(queue.bufferRight.begin(), n - first, assembledRight.begin() + static_cast<std::ptrdiff_t>(first));
    }
    queue.readIndex = (queue.readIndex + n) % capacity;
    queue.count -= n;
    const bool wakeWriter = queue.writerWaiting && queue.count <= Implementation::AssemblyQueue::kRefillLevel;
    if (wakeWriter)
        queue.writerWaiting = false;
    lock.unlock();
    if (wakeWriter)
        queue.spaceAvailable.notify_all();
    return n;
}

void BalancedConvolution::MarkStalled()
{
    // The background has stopped: play the head alone from now on rather
    // than hold up the host. The assembly thread reports it when it sees its
    // queues closed.
    stalled.store(true, std::memory_order_release);
    backgroundFailed.store(true, std::memory_order_release);
    assemblyQueue.closed.exchange(true);
}

bool BalancedConvolution::StillBehind(std::unique_lock<std::mutex>& lock, size_t frames)
{
    Implementation::AssemblyQueue& queue = assemblyQueue;
    const size_t capacity = Implementation::AssemblyQueue::kCapacity;
    // Samples for frames already played without them.
    const size_t dropped = std::min(owed, queue.count);
    queue.readIndex = (queue.readIndex + dropped) % capacity;
    queue.count -= dropped;
    owed -= dropped;
    const bool wakeWriter =
        dropped != 0 && queue.writerWaiting && queue.count <= Implementation::AssemblyQueue::kRefillLevel;
    if (wakeWriter)
        queue.writerWaiting = false;
    const bool behind = owed != 0;
    if (behind)
    {
        owed += frames;
        const uint64_t now = backgroundProgress.load(std::memory_order_relaxed);
        if (now != owedProgress)
            idleFrames = 0;
        owedProgress = now;
        idleFrames += frames;
        if (idleFrames >= stallFrames && !queue.closed.load())
            MarkStalled();
    }
    owedCount.store(owed, std::memory_order_relaxed);
    if (!behind)
    {
        if (wakeWriter)
            queue.spaceAvailable.notify_all();
        return false;
    }
    lock.unlock();
    if (wakeWriter || stalled.load(std::memory_order_acquire))
        queue.spaceAvailable.notify_all();
    if (stalled.load(std::memory_order_acquire))
        CloseSectionQueues();
    return true;
}

void BalancedConvolution::HeadFir(size_t frames, float* outLeft, float* outRight)
{
    const size_t taps = headTaps.size();
    if (taps == 0)
    {
        std::fill_n(outLeft, frames, 0.0f);
        if (stereo)
            std::fill_n(outRight, frames, 0.0f);
        return;
    }
    inputQueue.CopyWritten(taps - 1 + frames, historyLeft.data(), stereo ? historyRight.data() : nullptr);
    Implementation::HeadFir(headTaps.data(), taps, historyLeft.data(), frames, outLeft);
    if (stereo)
        Implementation::HeadFir(headTapsRight.data(), taps, historyRight.data(), frames, outRight);
}

size_t BalancedConvolution::AssembledAvailable()
{
    std::lock_guard<std::mutex> lock(assemblyQueue.mutex);
    return assemblyQueue.count;
}

void BalancedConvolution::CloseSectionQueues()
{
    for (const std::unique_ptr<ThreadedDirectSection>& section : threadedSections)
        section->outputQueue.Close();
}

void BalancedConvolution::StopBackground()
{
    backgroundFailed.store(true, std::memory_order_release);
    CloseSectionQueues();
    assemblyQueue.Close();
}

void BalancedConvolution::Close()
{
    inputQueue.Close();
    CloseSectionQueues();
    assemblyQueue.Close();
    if (assemblyThread != nullptr && assemblyThread->joinable())
        assemblyThread->join();
}

void BalancedConvolution::OnSynchronizedSingleReaderDelayLineReady()
{
    // A section thread asleep for want of input is woken by the publish that
    // completes its block; only one that last found a queue full may sleep
    // past the room the assembly thread has freed since. Waking every section
    // thread at every underrun (once a block with short impulses) would cost
    // more than their work.
    for (const std::unique_ptr<ThreadedDirectSection>& section : threadedSections)
    {
        if (section->waitingForRoom.load())
        {
            inputQueue.NotifyReaders();
            return;
        }
    }
}

void BalancedConvolution::OnSynchronizedSingleReaderDelayLineUnderrun()
{
    underrunCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace QmNumerics
