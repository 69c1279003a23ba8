// Worker replies the host refused to carry, kept for the plug-in's next block.
// A refused reply would otherwise be lost with what it carries (a model, an
// engine, an analysis) and leave the plug-in waiting for it, so that no later
// request would ever be made. One writer (the host's worker), one reader (the
// audio thread); fixed storage, no locks, no allocation.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plexa::lv2_plugin {

class KeptReplies
{
public:
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kBytes = 2048;

    // [worker] Copies the reply; false when it is too long or every slot is taken.
    bool Keep(std::uint32_t size, const void* data)
    {
        if (size > kBytes || (size > 0 && !data))
            return false;
        for (Slot& slot : slots_)
        {
            if (slot.sequence.load(std::memory_order_acquire) != 0)
                continue;
            slot.size = size;
            if (size > 0)
                std::memcpy(slot.data.data(), data, size);
            slot.sequence.store(nextSequence_++, std::memory_order_release);
            return true;
        }
        return false;
    }

    // [audio] Hands the replies kept so far to `deliver(size, data)`, oldest
    // first, freeing each slot after its delivery.
    template <class Deliver>
    void DeliverAll(Deliver&& deliver)
    {
        for (std::size_t round = 0; round < kSlots; ++round)
        {
            Slot* oldest = nullptr;
            std::uint64_t oldestSequence = 0;
            for (Slot& slot : slots_)
            {
                const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
                if (sequence != 0 && (!oldest || sequence < oldestSequence))
                {
                    oldest = &slot;
                    oldestSequence = sequence;
                }
            }
            if (!oldest)
                return;
            deliver(oldest->size, static_cast<const void*>(oldest->data.data()));
            oldest->sequence.store(0, std::memory_order_release);
        }
    }

private:
    struct Slot
    {
        std::atomic<std::uint64_t> sequence{0};  // 0: free
        std::uint32_t size = 0;
        alignas(8) std::array<unsigned char, kBytes> data{};
    };
    std::array<Slot, kSlots> slots_;
    std::uint64_t nextSequence_ = 1;  // the worker's
};

}  // namespace plexa::lv2_plugin
