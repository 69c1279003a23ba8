/*
 * Moves samples through a ring buffer from one writer to one reader, using a shared atomic count
 * of unreleased samples. Each side owns its index and a cached view of the count, which errs only
 * towards caution: the writer may think the queue fuller, and the reader emptier, than it is.
 * Writes copy, publish, then wake the reader; reads consume a grant and release it only when the
 * next one is needed. Closing makes both sides throw at their next check, even if samples are
 * still queued.
 */
#include "convolution/LocklessQueue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace QmNumerics {

namespace {

constexpr size_t kLargestCapacity = size_t{1} << 31;

// Sleeps while *word still holds `expected` (returns at once when it does not,
// and may return early on a signal: callers look again).
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected)
{
    // The kernel compares the word and queues the thread as one step, so a wake-up raised after
    // the caller read the word is not lost. The null timeout sets no time limit.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

// Also reopens a closed queue. The capacity is checked first, so a refused size leaves the queue
// as it was. The callback, refill threshold and underrun count are kept.
void LocklessQueue::SetSize(size_t capacity)
{
    if (capacity > kLargestCapacity)
        throw std::invalid_argument("Section queue capacity above 2^31 samples.");
    leftBuffer_.assign(capacity, 0.0f);
    rightBuffer_.assign(capacity, 0.0f);
    count_.store(0);
    readerAvailable_ = 0;
    writerUsed_ = 0;
    writeIndex_ = 0;
    readIndex_ = 0;
    remaining_ = 0;
    chunk_ = 0;
    closed_.store(false);
    writerWaiting_.store(false);
}

// Copies and publishes in pieces as large as the free room allows. copyPiece(from, slot, n) copies
// n samples from source index `from` to buffer index `slot`. With capacity 8, writeIndex_ 6, 2
// used and 5 to write, slots 6 and 7 are filled, then 0 to 2, and writeIndex_ becomes 3.
template <typename CopyPiece>
void LocklessQueue::WritePieces(size_t count, size_t offset, bool checkBeforePublishing, CopyPiece copyPiece)
{
    const size_t capacity = leftBuffer_.size();
    while (count > 0)
    {
        if (closed_.load(std::memory_order_acquire))
            throw DelayLineClosedException();
        // Only the reader lowers the count, so an old view can overstate the use but never hide
        // it; a reload is needed only when the write would reach the capacity.
        if (writerUsed_ + count >= capacity)
            writerUsed_ = count_.load(std::memory_order_acquire);
        // Without this exit the piece below would be 0 and the loop would spin until the reader
        // released something.
        if (writerUsed_ == capacity)
        {
            writerWaiting_.store(true);
            throw DelayLineSynchException("Write sync lost.");
        }
        const size_t piece = std::min(count, capacity - writerUsed_);
        // Up to the end of the buffers, then on from slot 0.
        const size_t first = std::min(piece, capacity - writeIndex_);
        copyPiece(offset, writeIndex_, first);
        copyPiece(offset + first, 0, piece - first);
        writeIndex_ = static_cast<uint32_t>((writeIndex_ + piece) % capacity);
        if (checkBeforePublishing && closed_.load(std::memory_order_acquire))
            throw DelayLineClosedException();
        // Publishing must follow the copies, or the reader could take slots not yet filled, and
        // must precede WakeReader, or a reader about to sleep could miss these samples.
        count_.fetch_add(static_cast<uint32_t>(piece));
        WakeReader();
        writerUsed_ += static_cast<uint32_t>(piece);
        offset += piece;
        count -= piece;
    }
}

void LocklessQueue::Write(size_t count, size_t offset, const std::vector<std::complex<double>>& data)
{
    WritePieces(count, offset, true, [&](size_t from, size_t slot, size_t n) {
        for (size_t k = 0; k < n; ++k)
            leftBuffer_[slot + k] = static_cast<float>(data[from + k].real());
    });
}

void LocklessQueue::Write(size_t count, size_t offset, const std::vector<std::complex<double>>& left,
                          const std::vector<std::complex<double>>& right)
{
    WritePieces(count, offset, true, [&](size_t from, size_t slot, size_t n) {
        for (size_t k = 0; k < n; ++k)
        {
            leftBuffer_[slot + k] = static_cast<float>(left[from + k].real());
            rightBuffer_[slot + k] = static_cast<float>(right[from + k].real());
        }
    });
}

void LocklessQueue::Write(size_t count, size_t offset, const std::vector<float>& data)
{
    // The float forms pass false: a close during the copy is noticed only at the next piece or the
    // next write.
    WritePieces(count, offset, false, [&](size_t from, size_t slot, size_t n) {
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), n,
                    leftBuffer_.begin() + static_cast<std::ptrdiff_t>(slot));
    });
}

void LocklessQueue::Write(size_t count, size_t offset, const std::vector<float>& left, const std::vector<float>& right)
{
    WritePieces(count, offset, false, [&](size_t from, size_t slot, size_t n) {
        std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(from), n,
                    leftBuffer_.begin() + static_cast<std::ptrdiff_t>(slot));
        std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(from), n,
                    rightBuffer_.begin() + static_cast<std::ptrdiff_t>(slot));
    });
}

bool LocklessQueue::WriterHasRoom(size_t count)
{
    const size_t capacity = leftBuffer_.size();
    // Sequentially consistent: the engine orders it after its own flag.
    if (capacity < writerUsed_ + count)
        writerUsed_ = count_.load();
    // An exact fit counts as room: 768 used plus 256 more fits a capacity of 1024. A yes stays
    // true until the writer writes, since the reader can only free more.
    if (capacity < writerUsed_ + count)
    {
        writerWaiting_.store(true);
        return false;
    }
    return true;
}

void LocklessQueue::Release()
{
    // Until this subtraction the writer cannot reuse the grant's slots, so it must come after the
    // last sample of the grant is read.
    const uint32_t before = count_.fetch_sub(chunk_);
    readerAvailable_ -= chunk_;
    const int64_t after = static_cast<int64_t>(before) - chunk_;
    // Clears the flag only on the release that crosses the threshold. With threshold 32 and a
    // grant of 16, going from 40 to 24 clears it; going on from 24 to 8 does not.
    if (before > static_cast<int64_t>(refillThreshold_) && after <= refillThreshold_)
        writerWaiting_.exchange(false);
    chunk_ = 0;
}

void LocklessQueue::ReadWait()
{
    if (remaining_ > 0)
        return;
    while (true)
    {
        if (closed_.load(std::memory_order_acquire))
            throw DelayLineClosedException();
        // The old grant is fully read here and still counted in readerAvailable_; taking a new
        // grant before releasing it would count those samples twice.
        if (chunk_ > 0)
            Release();
        // A full grant needs no reload of the count. A view of 40 drops to 24 on release and
        // grants 16; the next release leaves 8, which forces a reload.
        if (readerAvailable_ >= kMaxGrant)
        {
            remaining_ = chunk_ = kMaxGrant;
            return;
        }
        readerAvailable_ = count_.load(std::memory_order_acquire);
        if (readerAvailable_ > 0)
        {
            remaining_ = chunk_ = std::min(readerAvailable_, kMaxGrant);
            return;
        }

        underruns_.fetch_add(1, std::memory_order_relaxed);
        if (callback_ != nullptr)
        {
            callback_->OnSynchronizedSingleReaderDelayLineUnderrun();
            callback_->OnSynchronizedSingleReaderDelayLineReady();
        }
        // The count is looked at again before sleeping, so samples written during the callbacks
        // are not missed. Afterwards the loop takes the grant, with chunk_ at 0 so nothing is
        // released twice.
        SleepUntilWritten();
    }
}

void LocklessQueue::Read(size_t count, float* left)
{
    Read(count, left, nullptr);
}

void LocklessQueue::Read(size_t count, float* left, float* right)
{
    const size_t capacity = leftBuffer_.size();
    while (count > 0)
    {
        if (closed_.load(std::memory_order_acquire))
            throw DelayLineClosedException();
        if (remaining_ == 0)
            ReadWait();
        // A run ends at the request, the grant or the end of the buffer, whichever is nearest.
        // With 20 wanted, 5 left in the grant and 2 slots before the end, it copies 2, then 3 from
        // slot 0, then asks for a new grant.
        const size_t n = std::min({count, size_t{remaining_}, capacity - readIndex_});
        std::copy_n(leftBuffer_.data() + readIndex_, n, left);
        left += n;
        if (right != nullptr)
        {
            std::copy_n(rightBuffer_.data() + readIndex_, n, right);
            right += n;
        }
        remaining_ -= static_cast<uint32_t>(n);
        readIndex_ = static_cast<uint32_t>((readIndex_ + n) % capacity);
        count -= n;
    }
}

// Adds to what the sums already hold, so the caller sets their starting values. If the queue
// closes midway, the runs already added stay in the sums.
void LocklessQueue::ReadAdding(size_t count, double* sums, double* sumsRight)
{
    const size_t capacity = leftBuffer_.size();
    while (count > 0)
    {
        if (closed_.load(std::memory_order_acquire))
            throw DelayLineClosedException();
        if (remaining_ == 0)
            ReadWait();
        const size_t n = std::min({count, size_t{remaining_}, capacity - readIndex_});
        const float* left = leftBuffer_.data() + readIndex_;
        for (size_t i = 0; i < n; ++i)
            sums[i] += static_cast<double>(left[i]);
        sums += n;
        if (sumsRight != nullptr)
        {
            const float* right = rightBuffer_.data() + readIndex_;
            for (size_t i = 0; i < n; ++i)
                sumsRight[i] += static_cast<double>(right[i]);
            sumsRight += n;
        }
        remaining_ -= static_cast<uint32_t>(n);
        readIndex_ = static_cast<uint32_t>((readIndex_ + n) % capacity);
        count -= n;
    }
}

void LocklessQueue::SleepUntilWritten()
{
    readerSleeping_.store(true);
    while (true)
    {
        // Must be read before the checks of closed_ and count_: a wake-up after this load changes
        // the word, and FutexWait then returns at once.
        const uint32_t seen = wakeups_.load();
        if (closed_.load())
        {
            readerSleeping_.store(false);
            throw DelayLineClosedException();
        }
        if (count_.load() != 0)
            break;
        FutexWait(wakeups_, seen);
    }
    // Relaxed is enough, since a writer that still sees the old flag merely makes a needless
    // wake-up call.
    readerSleeping_.store(false, std::memory_order_relaxed);
}

void LocklessQueue::WakeReader()
{
    if (!readerSleeping_.load())
        return;
    // Raised before the wake call, so a reader that has passed its checks but is not yet asleep
    // finds the word changed.
    wakeups_.fetch_add(1);
    FutexWakeAll(wakeups_);
}

void LocklessQueue::Close()
{
    // Set before WakeReader looks at the sleep flag; in the other order a reader could check
    // closed_, go to sleep and never be woken.
    closed_.exchange(true);
    writerWaiting_.exchange(false);
    WakeReader();
}

}  // namespace QmNumerics
