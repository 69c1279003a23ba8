// Bookkeeping for scheduling work on a circle of time slots: which slots of a
// repeating cycle are taken (SlotUsage), and buffer indices that FFT
// operations hold over ranges of slots (IndexAllocator). Kept with the engine
// for planning tools; the running engine does not use them.
//
// Threads: [any], one thread per object.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace QmNumerics::Implementation {

class SlotUsage
{
public:
    explicit SlotUsage(int size = 0) : size(size) {}

    // Marks [from, to) taken; a range that passes the end of the circle goes
    // on from slot 0. Touching ranges merge. Throws std::logic_error
    // "Overlapping range." when a slot of it is taken already (nothing changes).
    void Add(int from, int to);
    // Frees [from, to) (the same wrapping); slots not taken stay free.
    void Remove(int from, int to);
    // Whether any slot of [from, to) is taken.
    bool contains_any(int from, int to) const;
    // "[(0,4)(10,12)]"
    std::string ToString() const;

    int Size() const noexcept { return size; }
    const std::vector<std::pair<int, int>>& Ranges() const noexcept { return ranges; }

private:
    // The range as at most two pieces within [0, size).
    std::vector<std::pair<int, int>> Pieces(int from, int to) const;

    int size;
    std::vector<std::pair<int, int>> ranges;  // sorted, disjoint, not touching
};

std::ostream& operator<<(std::ostream& out, const SlotUsage& usage);

// An FFT operation as the allocator sees it: the slots it spans.
struct FftOp
{
    int fromSlot = 0;
    int toSlot = 0;
};

class IndexAllocator
{
public:
    explicit IndexAllocator(int slots) : slots(slots) {}

    // The lowest index of buffers of `bufferSize` free over the operation's
    // slots (a new one when none is), now taken over them.
    int Allocate(size_t bufferSize, FftOp* op);
    // Gives the operation's slots on `index` back.
    void Free(int index, size_t bufferSize, FftOp* op);

    size_t IndexCount() const noexcept { return usage.size(); }

private:
    int slots;
    std::vector<std::pair<size_t, SlotUsage>> usage;  // per index: buffer size and busy slots
};

// `text` when shorter than `maxLength`, else its first maxLength - 3
// characters and "...".
std::string MaxString(const std::string& text, size_t maxLength);

}  // namespace QmNumerics::Implementation
