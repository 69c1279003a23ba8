// What the audio thread's calls cost in the real-time check's terms: no
// packet-ring call locks, waits or allocates (a notifying write posts a
// semaphore, which never blocks), and taking or returning a pool block while
// the pool has blocks neither locks nor allocates.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "audiofile/AudioFileBufferManager.h"
#include "audiofile/VornRingBuffer.h"
#include "testhost/RtCheckExpect.h"

namespace vorn {
namespace {

namespace rt = host::rt;

template <typename Ring>
void ExpectNoLock(Ring& ring)
{
    std::vector<std::uint8_t> packet(2080, 0x5A), in(2080);
    struct Call
    {
        const char* name;
        std::function<void()> call;
    };
    const Call calls[] = {
        {"write_packet", [&] { EXPECT_TRUE(ring.write_packet(packet.size(), packet.data())); }},
        {"next_packet_length", [&] { EXPECT_EQ(ring.next_packet_length(), packet.size()); }},
        {"read_packet", [&] { EXPECT_EQ(ring.read_packet(in.size(), in.data()), packet.size()); }},
        {"read_packet, empty", [&] { EXPECT_EQ(ring.read_packet(in.size(), in.data()), 0u); }},
        {"empty", [&] { EXPECT_TRUE(ring.empty()); }},
    };
    for (const Call& c : calls)
    {
        SCOPED_TRACE(c.name);
        rt::Scope scope;
        c.call();
        const rt::Report report = scope.Close();
        EXPECT_TRUE(rt::Passes(report)) << report.Text();
    }
}

TEST(RealTime, RingCallsTakeNoLock)
{
    VORN_REQUIRE_RT_CHECK();
    VornRingBuffer<false, false> replies;
    ExpectNoLock(replies);
    VornRingBuffer<false, true> commands;
    ExpectNoLock(commands);
}

TEST(RealTime, PoolTakeAndPutWithBlocksFreeNeitherLockNorAllocate)
{
    VORN_REQUIRE_RT_CHECK();
    AudioFileBufferPool pool(2, 4800, 6);
    pool.PutBuffer(pool.TakeBuffer());  // first use binds the atomics' library calls

    std::vector<AudioFileBuffer*> taken;
    taken.reserve(6);
    rt::Scope scope;
    for (int round = 0; round < 100; ++round)
    {
        for (int i = 0; i < 6; ++i)
            taken.push_back(pool.TakeBuffer());
        for (AudioFileBuffer* b : taken)
            pool.PutBuffer(b);
        taken.clear();
    }
    EXPECT_TRUE(rt::Passes(scope.Close()));
    EXPECT_EQ(pool.AllocatedCount(), 6u);
}

TEST(RealTime, TakingFromAnEmptyPoolAllocates)
{
    // The one permitted exception, seen by the check: users reserve ahead.
    if (!rt::SeesAllocations())
        GTEST_SKIP() << "this build does not see heap allocation";
    AudioFileBufferPool pool(1, 100, 0);
    rt::Scope scope;
    AudioFileBuffer* b = pool.TakeBuffer();
    const rt::Report report = scope.Close();
    EXPECT_GT(report.Allocations(), 0u);
    pool.PutBuffer(b);
}

}  // namespace
}  // namespace vorn
