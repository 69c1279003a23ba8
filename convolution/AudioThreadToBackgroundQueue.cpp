/*
 * Carries samples from one writing thread to sleeping reader threads through a power-of-two ring,
 * and starts and joins the ring's own threads. Samples enter the ring without the lock;
 * PublishWrites then moves the readable window, oldestPosition up to writePosition, forward under
 * the mutex and wakes a reader that is due. A range read checks its arguments, waits for the
 * window to cover the range, copies unlocked and checks the window again. SetSize must come before
 * any thread, write or read, because buffers, sizes and policy are used without the lock. Close
 * sets a flag that waiting calls turn into an exception.
 */
#include "convolution/AudioThreadToBackgroundQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "framework/util/ThreadUtil.h"

namespace QmNumerics {

namespace {

constexpr size_t kWriteMargin = 1024;
// Also the last index of the 13 waiter slots, so a higher limit needs more slots too.
constexpr int kLargestThreadNumber = 12;
// Thread 12 passes the range check but has no entry of its own: it gets the
// priority of the table's last threads.
constexpr int kPriorityBeyondTable = 1;

int RealtimePriority(int threadNumber)
{
    return threadNumber < static_cast<int>(convolutionThreadPriorities.size())
               ? convolutionThreadPriorities[static_cast<size_t>(threadNumber)]
               : kPriorityBeyondTable;
}

// Raises the calling thread's nice value by `increment`; false when refused
// (nice() may legitimately return a negative value, so errno decides).
bool RaiseNice(int increment)
{
    // A successful call leaves errno alone, so a stale error from earlier would make a negative
    // but valid nice value look like a refusal.
    errno = 0;
    const int result = vorn::SetThreadNice(increment);
    return !(result < 0 && errno != 0);
}

// The ring whose section thread the calling thread is, and its number.
thread_local const AudioThreadToBackgroundQueue* tlsRing = nullptr;
// Counts only while tlsRing is the ring being waited on; a thread of another ring has to use slot
// 0 there.
thread_local int tlsThreadNumber = 0;

// A power of two lets a mask replace the modulo, also for negative positions. For example, 3000 +
// 1000 + 1024 = 5024 samples give a ring of 8192.
size_t RingSize(size_t size, size_t maxReadSize)
{
    const size_t needed = size + maxReadSize + kWriteMargin;
    size_t ringSize = 1;
    while (ringSize < needed)
        ringSize *= 2;
    return ringSize;
}

}  // namespace

AudioThreadToBackgroundQueue::AudioThreadToBackgroundQueue()
{
    SetSize(0, 0, SchedulerPolicy::Nice, false);
}

AudioThreadToBackgroundQueue::~AudioThreadToBackgroundQueue()
{
    try
    {
        Close();
    }
    catch (const std::exception& e)
    {
        // Only joining from one of the ring's own threads gets here; the
        // thread objects cannot be released safely any more.
        std::cout << "FATAL ERROR: Unexpected error while closing AudioThreadToBackgroundQueue. (" << e.what() << ")"
                  << std::endl;
        std::abort();
    }
}

void AudioThreadToBackgroundQueue::SetSize(size_t size, size_t maxReadSize, SchedulerPolicy policy, bool stereo)
{
    // Allocated before the lock and any change, so a failed allocation leaves the ring as it was.
    // The old buffers, swapped into these locals, are freed after the mutex is released.
    const size_t ringSize = RingSize(size, maxReadSize);
    std::vector<float> left(ringSize, 0.0f);
    std::vector<float> right(stereo ? ringSize : 0, 0.0f);
    std::lock_guard<std::mutex> lock(mutex);
    schedulerPolicy = policy;
    bufferSize = ringSize;
    bufferMask = ringSize - 1;
    leftBuffer.swap(left);
    rightBuffer.swap(right);
    writeHead = 0;
    writePosition = 0;
    wakePosition = INT64_MAX;
    for (Waiter& waiter : waiters)
        waiter.wakePosition = INT64_MAX;
    // A whole ring of zeros counts as past input: with 1024 samples, a read at -128 passes the
    // underrun check before anything is written.
    oldestPosition = -static_cast<int64_t>(ringSize);
}

void AudioThreadToBackgroundQueue::CreateThread(const std::function<void()>& body, int threadNumber)
{
    if (threadNumber < 1 || threadNumber > kLargestThreadNumber)
        throw std::logic_error("Invalid thread number.");
    {
        std::lock_guard<std::mutex> lock(mutex);
        // All threads share these start-up fields, so threads must be started one at a time, each
        // start clearing the previous result.
        threadStarted = false;
        threadStartupError.clear();
    }
    // A thread that reports a start-up failure stays in this list, and Close joins it.
    threads.emplace_back(&AudioThreadToBackgroundQueue::ThreadProc, this, body, threadNumber);

    std::unique_lock<std::mutex> lock(mutex);
    // The thread may have reported before this point. Result and test are both under the mutex, so
    // no notification falls between the test and the wait.
    while (!threadStarted)
    {
        if (!threadStartupError.empty())
            throw std::logic_error(threadStartupError);
        startupCondition.wait(lock);
    }
}

void AudioThreadToBackgroundQueue::ThreadProc(std::function<void()> body, int threadNumber)
{
    vorn::SetThreadName("dode" + std::to_string(threadNumber));
    // Must be set before the body runs: SleepUntil picks the thread's own waiter slot by these two
    // values.
    tlsRing = this;
    tlsThreadNumber = threadNumber;

    if (schedulerPolicy == SchedulerPolicy::Nice)
    {
        if (!RaiseNice(threadNumber))
        {
            StartupFailed("Can't reduce priority of BalancedConvolution thread.");
            return;
        }
    }
    else
    {
        try
        {
            vorn::SetRtThreadPriority(RealtimePriority(threadNumber));
        }
        catch (const std::exception& e)
        {
            // An ordinary user without a real-time allowance: run at a raised
            // nice value rather than fail every impulse load.
            const std::string warning = vorn::RtPriorityRefusedWarning(e.what());
            if (!RaiseNice(threadNumber))
            {
                StartupFailed(warning);
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            // The first refusal is kept; later threads usually fail for the same reason, and the
            // owner gets one text.
            if (threadStartupWarning.empty())
                threadStartupWarning = warning;
        }
    }

    {
        std::lock_guard<std::mutex> lock(mutex);
        threadStarted = true;
    }
    startupCondition.notify_all();

    // An exception leaving a thread's function would end the process, so everything is caught
    // here. Without the first handler, a normal shutdown would be reported as an error.
    try
    {
        body();
    }
    catch (const DelayLineClosedException&)
    {
        // The ring or a queue was closed: the engine is shutting down.
    }
    catch (const std::exception& e)
    {
        if (ClaimFailureReport())
            std::cout << "ERROR: Unexpected exception in SynchronizedConvolution service thread. (" << e.what() << ")"
                      << std::endl;
    }
    catch (...)
    {
        if (ClaimFailureReport())
            std::cout << "ERROR: Unexpected exception in SynchronizedConvolution service thread. (unknown error)"
                      << std::endl;
    }
}

void AudioThreadToBackgroundQueue::StartupFailed(const std::string& message)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Must not be empty: CreateThread recognises a failure by a non-empty text and would
        // otherwise go on waiting.
        threadStartupError = message;
    }
    startupCondition.notify_all();
}

std::string AudioThreadToBackgroundQueue::StartupWarning()
{
    std::lock_guard<std::mutex> lock(mutex);
    return threadStartupWarning;
}

void AudioThreadToBackgroundQueue::PublishWrites()
{
    // Suppose slots wait for 1024, 1024 and 4096 and the end reaches 1024. The first slot is
    // cleared and notified, wakePosition stays at 1024 for the second, and the woken thread
    // notifies that one from SleepUntil, which moves wakePosition to 4096.
    Waiter* toWake = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        writePosition = static_cast<int64_t>(writeHead);
        oldestPosition = writePosition - static_cast<int64_t>(bufferSize);
        if (writePosition >= wakePosition)
        {
            // One notification: the woken reader wakes any other that is due.
            for (Waiter& waiter : waiters)
            {
                if (waiter.wakePosition <= writePosition)
                {
                    toWake = &waiter;
                    // Cleared here, so that a further publish does not notify the same reader
                    // again before it has run.
                    waiter.wakePosition = INT64_MAX;
                    break;
                }
            }
            UpdateWakePosition();
        }
    }
    if (toWake != nullptr)
        toWake->condition.notify_all();
}

void AudioThreadToBackgroundQueue::UpdateWakePosition()
{
    // Stays at INT64_MAX when nobody waits, so that PublishWrites skips its search.
    wakePosition = INT64_MAX;
    for (const Waiter& waiter : waiters)
        wakePosition = std::min(wakePosition, waiter.wakePosition);
}

void AudioThreadToBackgroundQueue::WakeDueWaiters()
{
    if (writePosition < wakePosition)
        return;
    for (Waiter& waiter : waiters)
    {
        if (waiter.wakePosition <= writePosition)
        {
            waiter.wakePosition = INT64_MAX;
            // Slot 0 can hold several sleepers, hence all of them are notified.
            waiter.condition.notify_all();
        }
    }
    UpdateWakePosition();
}

void AudioThreadToBackgroundQueue::SleepUntil(std::unique_lock<std::mutex>& lock, int64_t end)
{
    Waiter& waiter = waiters[tlsRing == this ? static_cast<size_t>(tlsThreadNumber) : 0];
    // Sleepers sharing slot 0 may want different ends. The lowest is kept, and those woken too
    // early register again through their caller's loop.
    waiter.wakePosition = std::min(waiter.wakePosition, end);
    wakePosition = std::min(wakePosition, end);
    // Waits once, without a condition, so callers must test again after every return.
    waiter.condition.wait(lock);
    WakeDueWaiters();
}

void AudioThreadToBackgroundQueue::CheckReadable(int64_t position) const
{
    if (closed)
        throw DelayLineClosedException();
    if (position < oldestPosition)
        throw DelayLineSynchException("AudioThreadToBackgroundQueue underrun.");
}

bool AudioThreadToBackgroundQueue::IsReadReady(int64_t position, size_t count)
{
    std::lock_guard<std::mutex> lock(mutex);
    CheckReadable(position);
    return position + static_cast<int64_t>(count) <= writePosition;
}

void AudioThreadToBackgroundQueue::WaitForRead(int64_t position, size_t count)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true)
    {
        // Repeated after each wake-up, since the ring may have closed or the range been
        // overwritten during the sleep.
        CheckReadable(position);
        const int64_t end = position + static_cast<int64_t>(count);
        if (end <= writePosition)
            return;
        SleepUntil(lock, end);
    }
}

// Holds nothing once it returns; it only tests the range. The cast restores negative positions
// that ReadRange passed as size_t.
void AudioThreadToBackgroundQueue::ReadLock(size_t position, size_t count)
{
    const auto signedPosition = static_cast<int64_t>(position);
    std::lock_guard<std::mutex> lock(mutex);
    CheckReadable(signedPosition);
    if (signedPosition + static_cast<int64_t>(count) > writePosition)
        throw DelayLineSynchException("Read range not valid.");
}

void AudioThreadToBackgroundQueue::ReadUnlock(size_t position, size_t count)
{
    ReadLock(position, count);
}

void AudioThreadToBackgroundQueue::CheckReadArguments(size_t count, size_t offset, size_t outputSize) const
{
    // The offset is tested first so that the subtraction cannot wrap. With 256 outputs and offset
    // 200, a count of 64 is refused because only 56 fit.
    if (count > bufferSize || offset > outputSize || outputSize - offset < count)
        throw std::invalid_argument("Read range does not fit the ring or the output.");
}

void AudioThreadToBackgroundQueue::CopyRange(const std::vector<float>& source, int64_t position, size_t count,
                                             float* destination) const
{
    // Counted rather than from start and end index, so that a read of the
    // whole ring copies everything instead of nothing.
    const size_t start = static_cast<size_t>(position) & bufferMask;
    // In a ring of 1024, position 1000 and count 100 copy 24 samples up to the end and 76 from the
    // start.
    const size_t first = std::min(count, bufferSize - start);
    std::copy_n(source.data() + start, first, destination);
    std::copy_n(source.data(), count - first, destination + first);
}

void AudioThreadToBackgroundQueue::CopyRangeSplit(const std::vector<float>& source, int64_t position, size_t pairs,
                                                  float* even, float* odd) const
{
    size_t index = static_cast<size_t>(position) & bufferMask;
    size_t done = 0;
    // With a ring of 1024, index 1021 and three pairs, one pair is copied as a run, the next takes
    // slots 1023 and 0, and the last starts at slot 1. Only odd positions straddle, as the ring's
    // size is even.
    while (done < pairs)
    {
        // Whole pairs up to the ring's end in one run; a pair that straddles
        // the end on its own.
        const size_t run = std::min(pairs - done, (bufferSize - index) / 2);
        const float* from = source.data() + index;
        for (size_t k = 0; k < run; ++k)
        {
            even[done + k] = from[2 * k];
            odd[done + k] = from[2 * k + 1];
        }
        done += run;
        index = (index + 2 * run) & bufferMask;
        if (run == 0)
        {
            even[done] = source[index];
            odd[done] = source[(index + 1) & bufferMask];
            ++done;
            index = (index + 2) & bufferMask;
        }
    }
}

void AudioThreadToBackgroundQueue::ReadRangeSplit(int64_t position, size_t count, int channel, float* even, float* odd)
{
    if (count % 2 != 0)
        throw std::invalid_argument("A split read takes whole pairs.");
    // Tests the count against the ring only; the caller must provide room for count / 2 values
    // behind each pointer.
    CheckReadArguments(count, 0, count);
    if (channel != 0 && (channel != 1 || rightBuffer.empty()))
        throw std::invalid_argument("The ring has no such channel.");
    WaitForRead(position, count);
    CopyRangeSplit(channel == 0 ? leftBuffer : rightBuffer, position, count / 2, even, odd);
    // When this throws, the outputs are already filled and must be discarded.
    ReadLock(static_cast<size_t>(position), count);
}

void AudioThreadToBackgroundQueue::ReadRange(int64_t position, size_t count, size_t offset, std::vector<float>& output)
{
    CheckReadArguments(count, offset, output.size());
    WaitForRead(position, count);
    CopyRange(leftBuffer, position, count, output.data() + offset);
    ReadLock(static_cast<size_t>(position), count);
}

void AudioThreadToBackgroundQueue::ReadRange(int64_t position, size_t count, size_t offset, std::vector<float>& left,
                                             std::vector<float>& right)
{
    CheckReadArguments(count, offset, left.size());
    CheckReadArguments(count, offset, right.size());
    if (rightBuffer.empty())
        throw std::invalid_argument("Two-channel read from a one-channel ring.");
    // One wait serves both channels, which share their positions.
    WaitForRead(position, count);
    CopyRange(leftBuffer, position, count, left.data() + offset);
    CopyRange(rightBuffer, position, count, right.data() + offset);
    ReadLock(static_cast<size_t>(position), count);
}

int64_t AudioThreadToBackgroundQueue::WaitForPublish(int64_t lastSeen, int64_t target)
{
    // For lastSeen 512, a target of 1024 sleeps until 1024, while the default target gives 513,
    // the next new sample.
    const int64_t wakeAt = std::max(lastSeen + 1, target);
    std::unique_lock<std::mutex> lock(mutex);
    while (true)
    {
        if (closed)
            throw DelayLineClosedException();
        if (writePosition != lastSeen && writePosition >= target)
            return writePosition;
        SleepUntil(lock, wakeAt);
    }
}

int64_t AudioThreadToBackgroundQueue::PublishedWritePosition()
{
    std::lock_guard<std::mutex> lock(mutex);
    return writePosition;
}

void AudioThreadToBackgroundQueue::NotifyReaders()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Every reader wakes and says again what it waits for.
    for (Waiter& waiter : waiters)
    {
        waiter.wakePosition = INT64_MAX;
        waiter.condition.notify_all();
    }
    wakePosition = INT64_MAX;
}

void AudioThreadToBackgroundQueue::Close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so a reader either sees it before sleeping or is already asleep and
        // gets the notification.
        closed = true;
        for (Waiter& waiter : waiters)
            waiter.condition.notify_all();
    }
    // Joined without the mutex, which the woken readers need in order to leave their wait.
    for (std::thread& thread : threads)
    {
        if (thread.joinable())
            thread.join();
    }
    threads.clear();
}

}  // namespace QmNumerics
