// Blocks of multichannel float audio that move between the audio thread and
// a background thread, and the pool that recycles them through a lock-free
// free list, so that taking and returning a block never locks and, while the
// pool holds blocks, never allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vorn {

// Intrusive reference count; the last Release deletes the object.
class VornObject
{
public:
    VornObject() = default;
    VornObject(const VornObject&) = delete;
    VornObject& operator=(const VornObject&) = delete;
    virtual ~VornObject() = default;

    // [any] Shares the object: one more Release is then needed to delete it.
    void AddRef() { referenceCount_.fetch_add(1); }
    // [any]
    void Release()
    {
        if (referenceCount_.fetch_sub(1) == 1)
            delete this;
    }
    std::int64_t ReferenceCount() const { return referenceCount_.load(); }

protected:
    friend class AudioFileBufferPool;
    std::atomic<std::int64_t> referenceCount_{1};
};

class AudioFileBuffer : public VornObject
{
public:
    // Owns one reference of a block: the block is deleted (not returned to a
    // pool) when the holder lets it go.
    class ptr
    {
    public:
        ptr() = default;
        explicit ptr(AudioFileBuffer* buffer) : buffer_(buffer) {}
        ptr(ptr&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}
        ptr& operator=(ptr&& other) noexcept
        {
            if (this != &other)
                reset(std::exchange(other.buffer_, nullptr));
            return *this;
        }
        ~ptr() { reset(); }

        void reset(AudioFileBuffer* buffer = nullptr)
        {
            if (buffer_ != nullptr)
                buffer_->Release();
            buffer_ = buffer;
        }
        AudioFileBuffer* get() const { return buffer_; }
        // Hands the reference to the caller.
        AudioFileBuffer* release() { return std::exchange(buffer_, nullptr); }
        AudioFileBuffer* operator->() const { return buffer_; }
        explicit operator bool() const { return buffer_ != nullptr; }

    private:
        AudioFileBuffer* buffer_ = nullptr;
    };

    // Zero-filled channels of `frames` samples each.
    AudioFileBuffer(std::size_t channels, std::size_t frames);
    static ptr Create(std::size_t channels, std::size_t frames);

    std::size_t Capacity() const { return capacity_; }
    // Frames that hold audio: the capacity when handed out, lowered by a
    // writer that filled less.
    std::size_t ValidFrames() const { return validFrames_; }
    void SetValidFrames(std::size_t frames) { validFrames_ = frames; }
    std::size_t ChannelCount() const { return channels_.size(); }
    float* Channel(std::size_t index) { return channels_[index].data(); }
    const float* Channel(std::size_t index) const { return channels_[index].data(); }
    std::vector<std::vector<float>>& Channels() { return channels_; }

private:
    friend class AudioFileBufferPool;

    // The pool's free-list link; read by taking threads while another thread
    // may push the block again, hence atomic (the head's tag settles who wins).
    std::atomic<AudioFileBuffer*> link_{nullptr};
    std::size_t validFrames_;
    std::size_t capacity_;
    std::vector<std::vector<float>> channels_;
};

// Blocks of one shape on a lock-free stack. Any number of threads may take
// and return blocks at once: the head carries a version tag that changes
// with every update, so a taker whose view of the head went stale while the
// same block was taken and returned fails its compare-and-swap instead of
// handing the block out twice.
//
// Reserve, Trim and TestPoolCount are for background threads; Trim(0) and
// the destructor run when no other thread uses the pool. A block that a
// holder deletes instead of returning must not be on its way through a
// concurrent take (takers read the link of the head block).
class AudioFileBufferPool
{
public:
    AudioFileBufferPool(std::size_t channels, std::size_t framesPerBuffer, std::size_t initialCount);
    virtual ~AudioFileBufferPool();
    AudioFileBufferPool(const AudioFileBufferPool&) = delete;
    AudioFileBufferPool& operator=(const AudioFileBufferPool&) = delete;

    // [any] A block from the free list, or a new one when the list is empty.
    // Its valid frame count is its capacity; its samples are whatever it last held.
    AudioFileBuffer* TakeBuffer();
    // [any] Returns a block. Throws std::runtime_error when the block's
    // reference count is not 1 (the caller keeps it then).
    void PutBuffer(AudioFileBuffer* buffer);
    // [background] Creates the blocks missing from `count` free ones at the call.
    void Reserve(std::size_t count);
    // [background] Deletes free blocks until at most `count` are free.
    void Trim(std::size_t count);
    // Throws std::runtime_error unless the free count and the list length both equal `expected`.
    void TestPoolCount(std::size_t expected) const;

    std::size_t FreeCount() const { return freeCount_.load(); }
    std::size_t AllocatedCount() const { return allocatedCount_.load(); }
    std::size_t ChannelCount() const { return channels_; }
    std::size_t FramesPerBuffer() const { return framesPerBuffer_; }

private:
    struct alignas(16) TaggedHead
    {
        AudioFileBuffer* buffer;
        std::uint64_t tag;
    };

    void Push(AudioFileBuffer* buffer);
    AudioFileBuffer* Pop();

    std::size_t channels_;
    std::size_t framesPerBuffer_;
    std::atomic<std::uint64_t> freeCount_{0};
    std::atomic<std::uint64_t> allocatedCount_{0};
    std::atomic<TaggedHead> head_{TaggedHead{nullptr, 0}};
};

}  // namespace vorn
