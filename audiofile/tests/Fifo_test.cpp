/*
 * Takes a queue of 40 pointers to its empty and full limits and past the end of its storage,
 * checking the order of the items and the exact error texts.
 */
#include "audiofile/Fifo.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorn {
namespace {

TEST(Fifo, KeepsOrderAcrossTheWrapAndRefusesBeyondItsBounds)
{
    Fifo<int*, 40> fifo;
    int items[100];
    try
    {
        fifo.pop_front();
        ADD_FAILURE() << "popped from an empty fifo";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Fifo is empty");
    }
    // Move the head round the end twice, half full.
    for (int i = 0; i < 100; ++i)
    {
        fifo.push_back(&items[i]);
        // From here each push is paired with a pop, so 20 items stay queued.
        if (i >= 20)
        {
            EXPECT_EQ(fifo.pop_front(), &items[i - 20]);
        }
    }
    EXPECT_EQ(fifo.count(), 20u);
    EXPECT_EQ(fifo.front(), &items[80]);
    for (int i = 0; i < 20; ++i)
        fifo.push_back(&items[i]);
    EXPECT_EQ(fifo.count(), 40u);
    try
    {
        fifo.push_back(&items[0]);
        ADD_FAILURE() << "41st push accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Fifo is full");
    }
    // The refused push must leave the oldest item in place.
    EXPECT_EQ(fifo.pop_front(), &items[80]);
}

}  // namespace
}  // namespace vorn
