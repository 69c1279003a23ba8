/*
 * Keeps the taken slots of a repeating cycle as half-open ranges, and hands out buffer indices
 * whose busy slots do not collide. Pieces maps a range onto the circle, and the overlap test, Add
 * and Remove all work on its result, so wrapping is settled in one place. The allocator holds one
 * slot record per index and tests it before adding to it. Free must get the same slots as Allocate
 * did, or slots stay taken or another holder's are released.
 */
#include "convolution/SlotUsage.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace QmNumerics::Implementation {

std::vector<std::pair<int, int>> SlotUsage::Pieces(int from, int to) const
{
    std::vector<std::pair<int, int>> pieces;
    if (size <= 0 || to <= from)
        return pieces;
    const int length = std::min(to - from, size);
    // The remainder keeps the sign of `from`, so size is added back: with size 16, -4 gives (-4 +
    // 16) % 16 = 12.
    const int start = ((from % size) + size) % size;
    if (start + length <= size)
    {
        pieces.emplace_back(start, start + length);
    }
    else
    {
        // With size 16, [12, 20) has start 12 and length 8 and becomes (0,4) and (12,16).
        pieces.emplace_back(0, start + length - size);
        pieces.emplace_back(start, size);
    }
    return pieces;
}

bool SlotUsage::contains_any(int from, int to) const
{
    for (const auto& [a, b] : Pieces(from, to))
    {
        for (const auto& [c, d] : ranges)
        {
            if (a < d && c < b)
                return true;
        }
    }
    return false;
}

void SlotUsage::Add(int from, int to)
{
    if (contains_any(from, to))
        throw std::logic_error("Overlapping range.");
    for (const auto& piece : Pieces(from, to))
        ranges.push_back(piece);
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& range : ranges)
    {
        // Overlaps were ruled out above, so after sorting, equal ends are enough to find
        // neighbours: (0,4) and (4,8) become (0,8). Ranges that meet across slot 0 stay separate.
        if (!merged.empty() && merged.back().second == range.first)
            merged.back().second = range.second;
        else
            merged.push_back(range);
    }
    ranges.swap(merged);
}

void SlotUsage::Remove(int from, int to)
{
    for (const auto& [a, b] : Pieces(from, to))
    {
        std::vector<std::pair<int, int>> kept;
        for (const auto& [c, d] : ranges)
        {
            // Both tests can hold for one range: taking (4,6) out of (0,10) leaves (0,4) and
            // (6,10).
            if (c < a)
                kept.emplace_back(c, std::min(d, a));
            if (d > b)
                kept.emplace_back(std::max(c, b), d);
        }
        ranges.swap(kept);
    }
}

std::string SlotUsage::ToString() const
{
    std::ostringstream out;
    out << "[";
    for (const auto& [from, to] : ranges)
        out << "(" << from << "," << to << ")";
    out << "]";
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const SlotUsage& usage)
{
    return out << usage.ToString();
}

int IndexAllocator::Allocate(size_t bufferSize, FftOp* op)
{
    for (size_t i = 0; i < usage.size(); ++i)
    {
        if (usage[i].first == bufferSize && !usage[i].second.contains_any(op->fromSlot, op->toSlot))
        {
            usage[i].second.Add(op->fromSlot, op->toSlot);
            return static_cast<int>(i);
        }
    }
    usage.emplace_back(bufferSize, SlotUsage(slots));
    usage.back().second.Add(op->fromSlot, op->toSlot);
    return static_cast<int>(usage.size() - 1);
}

void IndexAllocator::Free(int index, size_t bufferSize, FftOp* op)
{
    if (index < 0 || static_cast<size_t>(index) >= usage.size() ||
        usage[static_cast<size_t>(index)].first != bufferSize)
        throw std::logic_error("Freeing an index that was not allocated.");
    usage[static_cast<size_t>(index)].second.Remove(op->fromSlot, op->toSlot);
}

std::string MaxString(const std::string& text, size_t maxLength)
{
    if (text.size() < maxLength)
        return text;
    // The test keeps the unsigned subtraction from wrapping when maxLength is below 3.
    return text.substr(0, maxLength >= 3 ? maxLength - 3 : 0) + "...";
}

}  // namespace QmNumerics::Implementation
