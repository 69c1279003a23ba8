// Every refusal of the convolution engine's foundations in one table: each
// bad request is refused with its type and text, and the object that refused
// it still works afterwards.
#include "convolution/AudioThreadToBackgroundQueue.h"
#include "convolution/LocklessQueue.h"
#include "convolution/SectionPlanner.h"
#include "dsp/StagedFftPlan.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace QmNumerics;
using QmNumerics::Implementation::StagedFftPlan;

// A pointer cast gives null on a mismatch instead of throwing. Types derived from Exception match
// too.
template <typename Exception>
bool Is(const std::exception& e)
{
    return dynamic_cast<const Exception*>(&e) != nullptr;
}

// One row of the table. The functions capture the test's local objects by reference, so those
// objects must be declared before the table and outlive it.
struct Refusal
{
    const char* request;
    std::function<void()> act;
    std::function<bool(const std::exception&)> rightType;
    std::string text;  // empty: any text
    // Run after the refusal on the object concerned, or with a valid request to the same function.
    // It may change the object, and later rows then see the change.
    std::function<void()> stillWorks;
};

TEST(BadInput, EveryRefusalHasItsTextAndLeavesTheObjectUsable)
{
    AudioThreadToBackgroundQueue ring;
    std::vector<float> out(16);
    const auto writeAndPublish = [&](size_t count) {
        for (size_t i = 0; i < count; ++i)
            ring.Write(1.0f);
        ring.PublishWrites();
    };
    writeAndPublish(1024 + 100);  // positions 0 .. 99 overwritten, 1124 published

    LocklessQueue queue;
    queue.SetSize(32);
    // Fills all 32 places, so that a write of even one more sample has no room.
    queue.Write(32, 0, std::vector<float>(32, 1.0f));

    // The closed ring and queue are separate objects because closing is final for reads, and other
    // rows still need the open ones.
    AudioThreadToBackgroundQueue closedRing;
    closedRing.Close();
    LocklessQueue closedQueue;
    closedQueue.SetSize(8);
    closedQueue.Close();

    // The table's checks show sizes 128 and 524288 being accepted; the refused 64 and 1048576 are
    // half the one and twice the other.
    const std::vector<size_t> leadTimes = UpdateDirectSectionLeadTimes(48000, 256);

    // The order of the rows matters for the shared ring. The row reading past the published end
    // relies on the end being 1124, and the row after it publishes 64 more samples. Swapped, the
    // read of 1120 .. 1124 would be valid and no refusal would come.
    const Refusal refusals[] = {
        {"thread number 0", [&] { ring.CreateThread([] {}, 0); }, Is<std::logic_error>, "Invalid thread number.",
         [&] { EXPECT_EQ(ring.ThreadCount(), 0u); }},
        {"thread number 13", [&] { ring.CreateThread([] {}, 13); }, Is<std::logic_error>, "Invalid thread number.",
         [&] { EXPECT_EQ(ring.ThreadCount(), 0u); }},
        {"lead time of 64", [&] { GetDirectSectionLeadTime(leadTimes, 64); }, Is<std::logic_error>,
         "Unexpected direct section lead time.", [&] { EXPECT_EQ(GetDirectSectionLeadTime(leadTimes, 128), 581u); }},
        {"lead time of 1048576", [&] { GetDirectSectionLeadTime(leadTimes, 1048576); }, Is<std::logic_error>,
         "Unexpected direct section lead time.",
         [&] { EXPECT_EQ(GetDirectSectionLeadTime(leadTimes, 524288), 599375u); }},
        {"execution time of 100", [] { GetDirectSectionExecutionTimeInSamples(100); }, Is<std::invalid_argument>,
         "invalid directSectionSize.", [] { EXPECT_EQ(GetDirectSectionExecutionTimeInSamples(128), 7u); }},
        {"read past the published end", [&] { ring.ReadLock(1120, 5); }, Is<DelayLineSynchException>,
         "Read range not valid.", [&] { EXPECT_NO_THROW(ring.ReadLock(1120, 4)); }},
        {"read below the oldest sample", [&] { ring.ReadRange(99, 16, 0, out); }, Is<DelayLineSynchException>,
         "AudioThreadToBackgroundQueue underrun.",
         [&] {
             // One position later than the refused read: 1124 - 1024 = 100 is the oldest sample
             // held.
             EXPECT_NO_THROW(ring.ReadRange(100, 16, 0, out));
             writeAndPublish(64);
             // The 64 new samples take positions 1124 .. 1187, which shows that writing and
             // publishing go on after a refused read.
             EXPECT_TRUE(ring.IsReadReady(1124, 64));
         }},
        {"write to a full queue", [&] { queue.Write(1, 0, std::vector<float>{2.0f}); }, Is<DelayLineSynchException>,
         "Write sync lost.",
         [&] {
             // The refused write must leave no trace: the count is still 32, and the index is
             // where 32 samples in 32 places brought it, round to 0.
             EXPECT_EQ(queue.Count(), 32u);
             EXPECT_EQ(queue.WriteIndex(), 0u);
             // Places go back to the writer in lots of 16, not one by one, so 16 reads would not
             // be enough for the write that follows. That write then takes exactly the lot
             // returned.
             for (int i = 0; i < 17; ++i)
                 EXPECT_EQ(queue.Read(), 1.0f);  // the 17th read returns a grant of 16
             EXPECT_NO_THROW(queue.Write(16, 0, std::vector<float>(16, 2.0f)));
         }},
        {"ring read after Close", [&] { closedRing.IsReadReady(0, 1); }, Is<DelayLineClosedException>, "Closed.",
         [&] { EXPECT_NO_THROW(closedRing.Close()); }},
        {"ring wait after Close", [&] { closedRing.WaitForPublish(0); }, Is<DelayLineClosedException>, "Closed.",
         [&] { EXPECT_EQ(closedRing.ThreadCount(), 0u); }},
        {"queue read after Close", [&] { closedQueue.Read(); }, Is<DelayLineClosedException>, "Closed.",
         [&] { EXPECT_NO_THROW(closedQueue.Close()); }},
        {"queue write after Close", [&] { closedQueue.Write(1, 0, std::vector<float>{1.0f}); },
         Is<DelayLineClosedException>, "Closed.", [&] { EXPECT_EQ(closedQueue.Count(), 0u); }},
        {"FFT of 3 points", [] { StagedFftPlan::GetCachedInstance(3); }, Is<std::invalid_argument>, "",
         [] { EXPECT_EQ(StagedFftPlan::GetCachedInstance(4)->Size(), 4u); }},
        {"FFT of 0 points", [] { StagedFftPlan::GetCachedInstance(0); }, Is<std::invalid_argument>, "",
         [] { EXPECT_EQ(StagedFftPlan::GetCachedInstance(1)->Size(), 1u); }},
    };

    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE(refusal.request);
        // Without this flag a request that is wrongly accepted would go unnoticed, since the
        // checks on type and text run only in the handler.
        bool refused = false;
        try
        {
            refusal.act();
        }
        catch (const std::exception& e)
        {
            refused = true;
            EXPECT_TRUE(refusal.rightType(e)) << "thrown: " << typeid(e).name();
            // The two FFT rows leave the text empty, so only their exception type is checked.
            if (!refusal.text.empty())
            {
                EXPECT_EQ(std::string(e.what()), refusal.text);
            }
        }
        EXPECT_TRUE(refused);
        // Called outside the try block, so that an exception thrown here fails the test instead of
        // passing for the expected refusal.
        refusal.stillWorks();
    }
}

}  // namespace
