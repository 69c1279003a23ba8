// A section's output queue: samples from the section thread that computes
// them (the one writer) to the engine's assembly thread (the one reader),
// with no lock on either side. The writer never waits: it checks for room
// before computing a block (WriterHasRoom), so a write into a full queue is an
// error. The reader takes grants of up to 16 samples and, when the queue runs
// dry, tells the engine through its callback and sleeps until samples arrive
// or the queue is closed: a reader that spun there would burn a core for most
// of every block, since the sections deliver just in time by design.
//
// Hand-over is through `count` alone: the writer adds to it (sequentially
// consistent) only after the samples are in the buffers, the reader subtracts
// a grant only after it has read all of it, and both load it with acquire.
// The sleep is a futex on `wakeups`: the reader raises `readerSleeping` before
// its last look at `count`, the writer looks at the flag after adding to
// `count` (both sequentially consistent), so either the reader sees the
// samples or the writer sees the sleeper and wakes it; a writer that finds
// nobody asleep makes no system call.
//
// Threads: SetSize, SetCallback and SetRefillThreshold [instantiation], before
// either side runs; Write and WriterHasRoom [section thread]; ReadWait and
// Read [assembly thread]; Close [any].
#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "convolution/DelayLineExceptions.h"

namespace QmNumerics {

class LocklessQueue
{
public:
    // What the reader tells the queue's owner; called on the reader's thread.
    class IDelayLineCallback
    {
    public:
        // After an underrun: the writer may be asleep and should look again.
        virtual void OnSynchronizedSingleReaderDelayLineReady() = 0;
        // The reader found the queue empty.
        virtual void OnSynchronizedSingleReaderDelayLineUnderrun() = 0;

    protected:
        ~IDelayLineCallback() = default;
    };

    // The largest grant the reader takes at once.
    static constexpr uint32_t kMaxGrant = 16;

    LocklessQueue() = default;
    LocklessQueue(const LocklessQueue&) = delete;
    LocklessQueue& operator=(const LocklessQueue&) = delete;

    // Both buffers of `capacity` zero samples (the right one in one-channel
    // use too), every count and index 0, open. Throws std::invalid_argument
    // for a capacity above 2^31.
    void SetSize(size_t capacity);
    void SetCallback(IDelayLineCallback* callback) { callback_ = callback; }
    // The writer-waiting flag is cleared when a release brings the count from
    // above this to or below it.
    void SetRefillThreshold(int32_t threshold) { refillThreshold_ = threshold; }

    // [writer] Appends data[offset .. offset + count), wrapping at the
    // capacity. Throws DelayLineClosedException once closed, and
    // DelayLineSynchException "Write sync lost." when the queue is full (the
    // pieces already written stay; the failing one changes nothing). The
    // complex forms take the real parts as float and publish nothing if the
    // queue was closed while they copied. A write of 0 samples does nothing.
    void Write(size_t count, size_t offset, const std::vector<std::complex<double>>& data);
    void Write(size_t count, size_t offset, const std::vector<std::complex<double>>& left,
               const std::vector<std::complex<double>>& right);
    void Write(size_t count, size_t offset, const std::vector<float>& data);
    void Write(size_t count, size_t offset, const std::vector<float>& left, const std::vector<float>& right);

    // [writer] Whether `count` more samples fit (refreshing the writer's view
    // of the count only when its cached view says no). When they do not, the
    // writer is marked as waiting.
    bool WriterHasRoom(size_t count);

    // [reader] Makes the next grant of up to 16 samples readable; returns at
    // once while the current grant still has samples. On an empty queue it
    // counts an underrun, calls the callback's underrun then ready operations
    // and sleeps until the writer publishes samples or the queue is closed.
    void ReadWait();

    // [reader] The next sample; the two-channel form the left and right
    // samples of one slot. Throws DelayLineClosedException once closed.
    float Read()
    {
        TakeSlot();
        const float value = leftBuffer_[readIndex_];
        Advance();
        return value;
    }
    void Read(float& left, float& right)
    {
        TakeSlot();
        left = leftBuffer_[readIndex_];
        right = rightBuffer_[readIndex_];
        Advance();
    }
    // [reader] The next `count` samples, as `count` calls of Read would give
    // them (waiting the same way), into left[0 .. count) (and right, in the
    // two-channel form).
    void Read(size_t count, float* left);
    void Read(size_t count, float* left, float* right);
    // [reader] Takes the next `count` samples as Read does, adding each to
    // sums[i] (and the right channel's to sumsRight[i] when that is not
    // null) in double, straight from the queue's buffers.
    void ReadAdding(size_t count, double* sums, double* sumsRight);

    // [any] Marks the queue closed, clears the writer-waiting flag and wakes a
    // sleeping reader; the writer sees it at its next check.
    void Close();

    size_t Capacity() const noexcept { return leftBuffer_.size(); }
    bool IsClosed() const noexcept { return closed_.load(std::memory_order_acquire); }
    bool WriterWaiting() const noexcept { return writerWaiting_.load(std::memory_order_acquire); }
    uint64_t UnderrunCount() const noexcept { return underruns_.load(std::memory_order_relaxed); }
    // The shared count of samples written and not yet released.
    uint32_t Count() const noexcept { return count_.load(std::memory_order_acquire); }
    // Each side's own state, for the side that owns it.
    uint32_t WriteIndex() const noexcept { return writeIndex_; }
    uint32_t WriterUsed() const noexcept { return writerUsed_; }
    uint32_t ReadIndex() const noexcept { return readIndex_; }
    uint32_t ReaderAvailable() const noexcept { return readerAvailable_; }
    uint32_t Remaining() const noexcept { return remaining_; }

private:
    template <typename CopyPiece>
    void WritePieces(size_t count, size_t offset, bool checkBeforePublishing, CopyPiece copyPiece);

    void TakeSlot()
    {
        if (closed_.load(std::memory_order_acquire))
            throw DelayLineClosedException();
        if (remaining_ == 0)
            ReadWait();
        --remaining_;
    }
    void Advance()
    {
        if (++readIndex_ == leftBuffer_.size())
            readIndex_ = 0;
    }
    void Release();
    // [writer, any] Wakes the reader if it sleeps (after `count` or `closed` changed).
    void WakeReader();
    // [reader] Sleeps until samples arrive; throws once closed.
    void SleepUntilWritten();

    IDelayLineCallback* callback_ = nullptr;
    std::atomic<uint32_t> count_{0};
    uint32_t readerAvailable_ = 0;  // reader's view of count_, less what it released since
    uint32_t writerUsed_ = 0;       // writer's view of count_, plus what it wrote since
    std::atomic<bool> closed_{false};
    std::atomic<bool> writerWaiting_{false};
    int32_t refillThreshold_ = 0;
    uint32_t writeIndex_ = 0;
    uint32_t readIndex_ = 0;
    uint32_t remaining_ = 0;  // samples of the current grant not yet read
    uint32_t chunk_ = 0;      // size of the current grant, released by the next ReadWait
    std::atomic<uint64_t> underruns_{0};
    std::atomic<bool> readerSleeping_{false};
    std::atomic<uint32_t> wakeups_{0};  // the futex word: raised at every wake-up
    std::vector<float> leftBuffer_;
    std::vector<float> rightBuffer_;
};

}  // namespace QmNumerics
