/*
 * Pins down how slot ranges on a ring wrap, merge, split and refuse overlaps, how operations share
 * buffer indices, and how strings and delay lines are sized.
 */
#include "convolution/SlotUsage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "convolution/FloatDelayLine.h"

namespace {

using namespace QmNumerics::Implementation;

TEST(SlotUsage, RangesWrapMergeAndRefuseOverlaps)
{
    SlotUsage usage(16);
    usage.Add(14, 18);  // past the end: (0,2) and (14,16)
    EXPECT_EQ(usage.ToString(), "[(0,2)(14,16)]");
    usage.Add(2, 4);  // touches (0,2)
    EXPECT_EQ(usage.ToString(), "[(0,4)(14,16)]");
    EXPECT_TRUE(usage.contains_any(3, 5));
    // Ranges are half-open: (0,4) ends before slot 4 and (14,16) starts at 14, so slots 4 to 13
    // are free.
    EXPECT_FALSE(usage.contains_any(4, 14));
    EXPECT_TRUE(usage.contains_any(13, 17)) << "wraps onto (14,16) and (0,4)";
    try
    {
        // Covers slot 15 and, wrapped, slots 0 to 3, which are all taken.
        usage.Add(15, 20);
        FAIL() << "no exception";
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "Overlapping range.");
    }
    EXPECT_EQ(usage.ToString(), "[(0,4)(14,16)]") << "a refused range changes nothing";
    usage.Remove(1, 3);
    std::ostringstream out;
    out << usage;
    EXPECT_EQ(out.str(), "[(0,1)(3,4)(14,16)]");
}

TEST(SlotUsage, TheAllocatorSharesAnIndexBetweenOperationsThatDoNotOverlap)
{
    IndexAllocator allocator(64);
    // a and b only touch at 16, so they can share index 0; c covers 8 to 23, meets both and needs
    // index 1.
    FftOp a{0, 16}, b{16, 32}, c{8, 24};
    EXPECT_EQ(allocator.Allocate(1024, &a), 0);
    EXPECT_EQ(allocator.Allocate(1024, &b), 0);
    EXPECT_EQ(allocator.Allocate(1024, &c), 1);
    EXPECT_EQ(allocator.Allocate(2048, &a), 2) << "another buffer size, another index";
    allocator.Free(0, 1024, &a);
    FftOp d{0, 16};
    EXPECT_EQ(allocator.Allocate(1024, &d), 0) << "freed slots are free again";
    EXPECT_THROW(allocator.Free(7, 1024, &a), std::logic_error);
}

TEST(SlotUsage, MaxStringAndDelayLineSizes)
{
    // Five characters plus three dots fill the limit of 8. Text exactly as long as the limit is
    // still shortened.
    EXPECT_EQ(MaxString("0123456789", 8), "01234...");
    EXPECT_EQ(MaxString("0123456789", 11), "0123456789");
    EXPECT_EQ(MaxString("0123456789", 10), "0123456...");
    DelayLine line;
    // Lengths round up to a power of two, with one slot for size 0.
    for (const auto& [size, length] : {std::pair<size_t, size_t>{0, 1}, {1, 1}, {2, 2}, {3, 4}, {1000, 1024}})
    {
        line.SetSize(size);
        EXPECT_EQ(line.buffer.size(), length) << size;
        EXPECT_EQ(line.mask, length - 1);
        EXPECT_EQ(line.head, 0u);
    }
}

}  // namespace
