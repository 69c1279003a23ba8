/*
 * Creates blocks of float samples and recycles them on a linked stack whose head is swapped
 * atomically. TakeBuffer pops a block or allocates one, PutBuffer pushes it back, and Reserve and
 * Trim add or delete free blocks. A block in the list keeps the single reference it was created
 * with. freeCount_ is adjusted after the swap, so it can briefly differ from the list's length
 * while other threads are at work.
 */
#include "audiofile/AudioFileBufferManager.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

namespace vorn {

AudioFileBuffer::AudioFileBuffer(std::size_t channels, std::size_t frames)
    : validFrames_(frames), capacity_(frames), channels_(channels, std::vector<float>(frames, 0.0f))
{}

AudioFileBuffer::ptr AudioFileBuffer::Create(std::size_t channels, std::size_t frames)
{
    return ptr(new AudioFileBuffer(channels, frames));
}

AudioFileBufferPool::AudioFileBufferPool(std::size_t channels, std::size_t framesPerBuffer, std::size_t initialCount)
    : channels_(channels), framesPerBuffer_(framesPerBuffer)
{
    Reserve(initialCount);
}

AudioFileBufferPool::~AudioFileBufferPool()
{
    // An exception leaving a destructor would end the program, so a failed check is only printed.
    try
    {
        Trim(0);
        TestPoolCount(0);
        // Only Trim lowers this count, so a block still held, or one deleted by its holder, shows
        // up here.
        if (const std::uint64_t leaked = allocatedCount_.load(); leaked != 0)
        {
            std::ostringstream text;
            text << "AudioFileBufferPool::~AudioFileBufferPool: " << leaked << " elements leaked.";
            std::cerr << text.str() << std::endl;
        }
    }
    catch (const std::exception& e)
    {
        std::cout << "Warning: " << e.what() << std::endl;
    }
}

void AudioFileBufferPool::Push(AudioFileBuffer* buffer)
{
    TaggedHead head = head_.load();
    TaggedHead next;
    do
    {
        // Redone on every attempt: a failed swap reloads head, and the link must name the block
        // that is on top now.
        buffer->link_.store(head.buffer, std::memory_order_relaxed);
        next = TaggedHead{buffer, head.tag + 1};
    } while (!head_.compare_exchange_weak(head, next));
    freeCount_.fetch_add(1);
}

AudioFileBuffer* AudioFileBufferPool::Pop()
{
    TaggedHead head = head_.load();
    while (head.buffer != nullptr)
    {
        // The tag exposes a stale view: if the head was (A, 7) and A was popped, B popped and A
        // pushed again, it is now (A, 10) and the swap fails, although the pointer matches.
        const TaggedHead next{head.buffer->link_.load(std::memory_order_relaxed), head.tag + 1};
        if (head_.compare_exchange_weak(head, next))
        {
            freeCount_.fetch_sub(1);
            return head.buffer;
        }
    }
    return nullptr;
}

AudioFileBuffer* AudioFileBufferPool::TakeBuffer()
{
    if (AudioFileBuffer* buffer = Pop())
    {
        buffer->validFrames_ = buffer->capacity_;
        return buffer;
    }
    auto* buffer = new AudioFileBuffer(channels_, framesPerBuffer_);
    allocatedCount_.fetch_add(1);
    return buffer;
}

void AudioFileBufferPool::PutBuffer(AudioFileBuffer* buffer)
{
    // A count of 1 means the caller holds the last reference, which passes to the list.
    if (buffer->referenceCount_.load() != 1)
        throw std::runtime_error("AudioFileBufferPool::Trim: buffer has invalid ref count");
    Push(buffer);
}

void AudioFileBufferPool::Reserve(std::size_t count)
{
    // The shortfall is counted once: blocks other threads take meanwhile are
    // not chased with ever more new ones.
    const std::size_t free = freeCount_.load();
    for (std::size_t missing = free < count ? count - free : 0; missing > 0; --missing)
    {
        auto* buffer = new AudioFileBuffer(channels_, framesPerBuffer_);
        allocatedCount_.fetch_add(1);
        Push(buffer);
    }
}

void AudioFileBufferPool::Trim(std::size_t count)
{
    while (count < freeCount_.load())
    {
        // A free count above the list's length (only a forbidden concurrent
        // use makes one) ends the trim instead of creating blocks to delete.
        AudioFileBuffer* buffer = Pop();
        if (buffer == nullptr)
            return;
        // fetch_sub returns the count before the subtraction, so taking off 1 gives the new one.
        // Anything but 0 means someone still refers to the block, and it is not deleted.
        if (buffer->referenceCount_.fetch_sub(1) - 1 != 0)
            throw std::runtime_error("AudioFileBufferPool::Trim: buffer has non-zero ref count");
        delete buffer;
        allocatedCount_.fetch_sub(1);
    }
}

void AudioFileBufferPool::TestPoolCount(std::size_t expected) const
{
    if (freeCount_.load() != expected)
        throw std::runtime_error("AudioFileBufferPool::TestPoolCount: pool count mismatch");
    std::size_t length = 0;
    for (AudioFileBuffer* b = head_.load().buffer; b != nullptr; b = b->link_.load(std::memory_order_relaxed))
        ++length;
    if (length != expected)
        throw std::runtime_error("AudioFileBufferPool::TestPoolCount: free list count mismatch");
}

}  // namespace vorn
