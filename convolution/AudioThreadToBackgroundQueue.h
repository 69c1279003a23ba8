// The input ring of one balanced convolution engine: the audio thread appends
// one sample per frame (per channel) and publishes the new end after every
// piece it writes; the engine's section threads read ranges of past input by
// absolute position, waiting until a range has been published and failing
// with an underrun when it has already been overwritten. The ring also owns
// the section threads: it starts them, names them and gives them their
// scheduling priority.
//
// Positions count samples since the last SetSize (ring index = position AND
// bufferMask). Positions before the stream's start are valid and read as
// zeros until the ring wraps over them.
//
// Threads: SetSize and CreateThread [instantiation] (the thread building the
// engine); Write and PublishWrites [audio], the one writer; the read
// operations [section threads]; Close [instantiation], never from a section
// thread (it joins them).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convolution/DelayLineExceptions.h"

namespace QmNumerics {

enum class SchedulerPolicy : int
{
    Realtime = 0,  // SCHED_RR at convolutionThreadPriorities[thread number]
    Nice = 1,      // normal scheduling, nice value raised by the thread number
};

// Real-time priority per thread number: threads 1 and 2 serve the small
// sections, whose output is due soonest. Entry 0 is never used.
inline constexpr std::array<int, 12> convolutionThreadPriorities = {-1, 45, 44, 4, 3, 2, 1, 1, 1, 1, 1, 1};

class AudioThreadToBackgroundQueue
{
public:
    // Mono, 1024 samples, Nice policy, open.
    AudioThreadToBackgroundQueue();
    // Close(); a failure there (joining from one of the ring's own threads)
    // is reported on standard output and ends the process.
    ~AudioThreadToBackgroundQueue();

    AudioThreadToBackgroundQueue(const AudioThreadToBackgroundQueue&) = delete;
    AudioThreadToBackgroundQueue& operator=(const AudioThreadToBackgroundQueue&) = delete;

    // [instantiation] Before anything writes or reads: a zeroed ring of the
    // smallest power of two >= size + maxReadSize + 1024 samples (the margin
    // covers samples written but not yet published), both channels when
    // stereo, positions back at 0.
    void SetSize(size_t size, size_t maxReadSize, SchedulerPolicy policy, bool stereo);

    // [instantiation] Starts section thread `threadNumber` (1 to 12) running
    // `body` and returns once it runs at its priority. The thread is named
    // "dode" + number. Under Realtime, a thread the system refuses real-time
    // priority falls back to a raised nice value and runs; the refusal is
    // kept in StartupWarning() for the owner to log. Throws std::logic_error
    // "Invalid thread number." (no thread started), or with the thread's own
    // report when it could not start at all. A body that ends by
    // DelayLineClosedException ends quietly; any other exception is reported
    // on standard output and ends only that thread.
    void CreateThread(const std::function<void()>& body, int threadNumber);

    // [audio] One store and one increment; no lock.
    void Write(float value)
    {
        leftBuffer[writeHead & bufferMask] = value;
        ++writeHead;
    }
    void Write(float left, float right)
    {
        const size_t index = writeHead & bufferMask;
        leftBuffer[index] = left;
        rightBuffer[index] = right;
        ++writeHead;
    }
    // [audio] Copies the last `count` samples written (oldest first) into
    // `left` (and `right`, when not null, from the right channel): the
    // writer's own data, so no lock. Positions before the stream's start read
    // as zeros while the ring has not wrapped over them; `count` must not
    // exceed the ring's size.
    void CopyWritten(size_t count, float* left, float* right) const
    {
        const size_t start = (writeHead - count) & bufferMask;
        const size_t first = std::min(count, bufferSize - start);
        std::copy_n(leftBuffer.data() + start, first, left);
        std::copy_n(leftBuffer.data(), count - first, left + first);
        if (right != nullptr)
        {
            std::copy_n(rightBuffer.data() + start, first, right);
            std::copy_n(rightBuffer.data(), count - first, right + first);
        }
    }
    size_t WriteHead() const noexcept { return writeHead; }

    // [audio] Makes everything written so far readable and wakes a reader
    // whose range it completes: one lock, two stores and, when a reader waits
    // for a position now reached, one notification after unlocking. Each
    // section thread sleeps on its own condition, so only threads whose range
    // is complete wake; when several are, the audio thread wakes one and that
    // one wakes the others. (Waking every section thread at every publish
    // costs more than their work.)
    void PublishWrites();

    // [section threads] Whether [position, position + count) has been
    // published. Throws DelayLineClosedException once closed, and
    // DelayLineSynchException "AudioThreadToBackgroundQueue underrun." when
    // the range's start has been overwritten.
    bool IsReadReady(int64_t position, size_t count);
    // The same checks, waiting until the range has been published.
    void WaitForRead(int64_t position, size_t count);
    // The same checks without waiting (the position taken as signed); a range
    // not yet published throws DelayLineSynchException "Read range not valid.".
    void ReadLock(size_t position, size_t count);
    void ReadUnlock(size_t position, size_t count);
    // Waits for [position, position + count), copies it to output[offset ...]
    // without the lock, then checks that the writer has not overwritten it
    // meanwhile (underrun). Throws std::invalid_argument when the output is
    // shorter than offset + count or count exceeds the ring.
    void ReadRange(int64_t position, size_t count, size_t offset, std::vector<float>& output);
    void ReadRange(int64_t position, size_t count, size_t offset, std::vector<float>& left, std::vector<float>& right);
    // The same for one channel (0 left, 1 right) and an even `count`, split
    // as the section transforms take it: sample 2k of the range into
    // even[k], sample 2k + 1 into odd[k] (count / 2 each). Throws
    // std::invalid_argument for an odd count, one beyond the ring or a
    // channel the ring does not have.
    void ReadRangeSplit(int64_t position, size_t count, int channel, float* even, float* odd);

    // [section threads] Sleeps until the published end differs from
    // `lastSeen` and has reached `target` (by default any new end), and
    // returns it; throws DelayLineClosedException once closed.
    int64_t WaitForPublish(int64_t lastSeen, int64_t target = INT64_MIN);
    int64_t PublishedWritePosition();
    // [any] Wakes every thread waiting for input, so that it checks its work again.
    void NotifyReaders();

    // [section threads] A starting thread that cannot run reports why; the
    // CreateThread waiting for it throws std::logic_error with `message`.
    void StartupFailed(const std::string& message);

    // Stops the readers (each gets DelayLineClosedException) and joins every
    // thread; a second call finds none. The ring stays closed.
    void Close();

    size_t BufferSize() const noexcept { return bufferSize; }
    bool IsStereo() const noexcept { return !rightBuffer.empty(); }
    SchedulerPolicy Policy() const noexcept { return schedulerPolicy; }
    size_t ThreadCount() const noexcept { return threads.size(); }
    // The real-time refusal a thread fell back from ("Unable to set realtime
    // thread priority. See ... for further instructions. (<reason>)"); empty
    // when every thread got its priority.
    std::string StartupWarning();

    // [any] True for the first caller only: one failure report per engine,
    // however many of its threads the failure stops.
    bool ClaimFailureReport() { return !failureReported.exchange(true, std::memory_order_acq_rel); }

private:
    std::atomic<bool> failureReported{false};
    // A sleeping reader's condition and the published end it waits for. Slot
    // n belongs to section thread n; slot 0 is shared by threads the ring did
    // not start.
    struct Waiter
    {
        std::condition_variable condition;
        int64_t wakePosition = INT64_MAX;
    };
    static constexpr size_t kWaiterSlots = 13;

    void ThreadProc(std::function<void()> body, int threadNumber);
    // Under `mutex`: sleeps in the calling thread's slot until a publish
    // reaches `end` (or a notification), then wakes the other slots due.
    void SleepUntil(std::unique_lock<std::mutex>& lock, int64_t end);
    // Under `mutex`: notifies every slot whose end is reached.
    void WakeDueWaiters();
    void UpdateWakePosition();
    // Under `mutex`: closed and underrun checks.
    void CheckReadable(int64_t position) const;
    void CopyRange(const std::vector<float>& source, int64_t position, size_t count, float* destination) const;
    void CopyRangeSplit(const std::vector<float>& source, int64_t position, size_t pairs, float* even,
                        float* odd) const;
    void CheckReadArguments(size_t count, size_t offset, size_t outputSize) const;

    SchedulerPolicy schedulerPolicy = SchedulerPolicy::Nice;
    bool threadStarted = false;
    std::string threadStartupError;
    std::string threadStartupWarning;
    bool closed = false;
    // Guards closed, the startup fields, oldestPosition, writePosition, wakePosition and waiters.
    std::mutex mutex;
    std::condition_variable startupCondition;
    std::vector<float> leftBuffer;
    std::vector<float> rightBuffer;
    size_t writeHead = 0;  // the audio thread's own
    size_t bufferSize = 0;
    size_t bufferMask = 0;
    // The first position still held: writePosition - bufferSize, negative
    // until the ring has wrapped once.
    int64_t oldestPosition = 0;
    int64_t writePosition = 0;  // positions below it are readable
    // The lowest end any waiting reader waits for: a publish that reaches it
    // wakes a reader (who waits again, for its own end, if need be).
    int64_t wakePosition = INT64_MAX;
    std::array<Waiter, kWaiterSlots> waiters;
    std::vector<std::thread> threads;
};

}  // namespace QmNumerics
