// What the audio thread's calls cost in the real-time check's terms: each
// packet-ring call takes the ring's one lock once (and a notifying write
// wakes the reader), and taking or returning a pool block while the pool has
// blocks neither locks nor allocates.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "audiofile/AudioFileBufferManager.h"
#include "audiofile/VornRingBuffer.h"
#include "testhost/RtCheckExpect.h"

namespace vorn {
namespace {

namespace rt = host::rt;

// One lock is a lock and an unlock of the mutex.
constexpr std::uint64_t kOneLock = 2;

template <typename Ring>
void ExpectOneLockPerCall(Ring& ring, std::uint64_t wakesPerWrite)
{
    std::vector<std::uint8_t> packet(2080, 0x5A), in(2080);
    struct Call
    {
        const char* name;
        std::function<void()> call;
        std::uint64_t wakes;
    };
    const Call calls[] = {
        {"write_packet", [&] { EXPECT_TRUE(ring.write_packet(packet.size(), packet.data())); }, wakesPerWrite},
        {"next_packet_length", [&] { EXPECT_EQ(ring.next_packet_length(), packet.size()); }, 0},
        {"read_packet", [&] { EXPECT_EQ(ring.read_packet(in.size(), in.data()), packet.size()); }, 0},
        {"read_packet, empty", [&] { EXPECT_EQ(ring.read_packet(in.size(), in.data()), 0u); }, 0},
    };
    for (const Call& c : calls)
    {
        SCOPED_TRACE(c.name);
        rt::Scope scope;
        c.call();
        const rt::Report report = scope.Close();
        EXPECT_EQ(report.Count(rt::Kind::Mutex), kOneLock) << report.Text();
        EXPECT_EQ(report.Count(rt::Kind::CondVar), c.wakes) << report.Text();
        EXPECT_TRUE(rt::Passes(report, {rt::Kind::Mutex, rt::Kind::CondVar}));
    }
}

TEST(RealTime, EachRingCallTakesOneLock)
{
    VORN_REQUIRE_RT_CHECK();
    VornRingBuffer<false, false> replies;
    ExpectOneLockPerCall(replies, 0);
    VornRingBuffer<false, true> commands;
    ExpectOneLockPerCall(commands, 1);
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
