// Released audio comes back: with the background thread running, record and
// undo cycles reuse the pool's buffers (its block count stops growing and
// resident memory stays flat), recycled buffers read as zeros, and a full
// hand-over ring loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "plugins/recording/looper/LooperPackets.h"
#include "plugins/recording/looper/tests/TestLooper.h"
#include "testsupport/MemoryUse.h"

namespace vorn::looper::test {
namespace {

using L = VornLooperEngine;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCycles = 12;
#else
constexpr int kCycles = 100;
#endif

// Blocks of silence until every buffer the loops do not hold is back in the
// pool (a liveness watchdog of about 10 s, never a timing assertion).
void SettleReleases(TestLooper& looper)
{
    std::vector<float> in(256, 0.0f), out(256);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto held = [&] {
        std::size_t n = 0;
        for (const L::Loop& loop : looper.loops)
            n += loop.BufferCount();
        return n;
    };
    while (looper.PendingReleaseCount() != 0 ||
           looper.bufferPool->FreeCount() + held() != looper.bufferPool->AllocatedCount())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ADD_FAILURE() << "released buffers never came back";
            return;
        }
        looper.Block(in.data(), in.data(), out.data(), out.data(), 256);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Four loops of 60 s, a buffer touched every 0.1 s, reset at once: 2400
// releases against a ring of 2048 packets. Returns the buffers the pool had
// handed out before the reset.
std::size_t FillAndResetEveryLoop(TestLooper& looper)
{
    for (L::Loop& loop : looper.loops)
        for (std::uint64_t p = 0; p < 600 * 4800ull; p += 4800)
            loop.ChannelAt(p, 0)[0] = 1.0f;
    const std::size_t allocated = looper.bufferPool->AllocatedCount();
    for (L::Loop& loop : looper.loops)
        loop.Reset();
    return allocated;
}

// Cycles of a 20 s layer recorded over a 1 s master and undone.
TEST(LooperRecycling, RecordAndUndoCyclesReuseThePool)
{
    TestLooper looper(2, 48000);
    looper.StartBackgroundThread();
    std::vector<float> tone(4800), out(4800);
    for (std::size_t k = 0; k < tone.size(); ++k)
        tone[k] = 0.1f * static_cast<float>((k % 100) / 50.0 - 1.0);
    auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b)
            for (std::size_t at = 0; at < tone.size(); at += 480)
                looper.Block(tone.data() + at, tone.data() + at, out.data() + at, out.data() + at, 480);
    };
    looper.loops[0].Record(looper, 0);
    run(200);  // a 20 s master
    looper.loops[0].Play(looper, looper.loops[0].position);

    std::size_t blocksAt10 = 0;
    std::int64_t residentAt10 = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle)
    {
        looper.loops[1].Record(looper, looper.loops[0].position);
        ASSERT_EQ(looper.loops[1].state, L::Overdubbing);
        run(200);  // 20 s of layer
        looper.loops[1].Stop(looper);
        run(1);
        ASSERT_EQ(looper.loops[1].state, L::Empty);
        SettleReleases(looper);
        if (cycle == 10)
        {
            blocksAt10 = looper.bufferPool->AllocatedCount();
            residentAt10 = vorn::test::ResidentBytes();
        }
    }
    const std::size_t blocksAtEnd = looper.bufferPool->AllocatedCount();
    const std::int64_t growth = vorn::test::ResidentBytes() - residentAt10;
    std::printf("pool blocks after cycle 10: %zu, after cycle %d: %zu; resident growth %lld bytes\n", blocksAt10,
                kCycles, blocksAtEnd, static_cast<long long>(growth));
    EXPECT_EQ(blocksAtEnd, blocksAt10);
    if (vorn::test::kResidentSizeIsMeaningful)
    {
        EXPECT_LT(growth, 1 << 20);
    }
    EXPECT_TRUE(looper.errors.empty());

    // Every free buffer reads as zeros.
    looper.StopBackgroundThread();
    std::vector<vorn::AudioFileBuffer*> taken;
    std::size_t nonZero = 0;
    while (looper.bufferPool->FreeCount() != 0)
    {
        vorn::AudioFileBuffer* b = looper.bufferPool->TakeBuffer();
        for (std::size_t c = 0; c < b->ChannelCount(); ++c)
            for (std::size_t f = 0; f < b->Capacity(); ++f)
                nonZero += b->Channel(c)[f] != 0.0f;
        taken.push_back(b);
    }
    EXPECT_EQ(nonZero, 0u);
    for (vorn::AudioFileBuffer* b : taken)
        looper.bufferPool->PutBuffer(b);
}

// Four 60 s loops reset at once: 2400 releases against a ring of 2048
// packets. Nothing is lost: the surplus waits, goes out over later blocks,
// and every buffer returns to the pool.
TEST(LooperRecycling, AFullRingLosesNoBuffer)
{
    TestLooper looper(4, 48000);
    looper.StartBackgroundThread();
    const std::size_t allocated = FillAndResetEveryLoop(looper);
    EXPECT_GT(looper.PendingReleaseCount(), 0u);
    SettleReleases(looper);
    EXPECT_EQ(looper.bufferPool->FreeCount(), allocated);
    looper.StopBackgroundThread();
}

// Stopping the thread with the ring full and more releases waiting still
// returns, and every buffer ends up in the pool.
TEST(LooperRecycling, StoppingWithAFullRingReturns)
{
    TestLooper looper(4, 48000);
    looper.StartBackgroundThread();
    const std::size_t allocated = FillAndResetEveryLoop(looper);
    looper.StopBackgroundThread();
    EXPECT_FALSE(looper.BackgroundThreadRunning());
    EXPECT_TRUE(looper.backgroundExited);
    EXPECT_EQ(looper.PendingReleaseCount(), 0u);
    EXPECT_EQ(looper.bufferPool->FreeCount(), allocated);
    // And again: a later start runs a new thread.
    looper.StartBackgroundThread();
    EXPECT_TRUE(looper.BackgroundThreadRunning());
    looper.StopBackgroundThread();
}

// An unknown command is reported by the thread (logged there and sent to
// the audio thread) and the thread goes on.
TEST(LooperRecycling, UnknownCommandIsReportedAndTheThreadGoesOn)
{
    TestLooper looper(1);
    looper.StartBackgroundThread();
    const vorn_looper_commands::CommandPacket bad{{16, 7}};
    ASSERT_TRUE(looper.toBackground->write_packet(sizeof bad, &bad));
    std::vector<float> in(64, 0.0f), out(64);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (looper.errors.empty() && std::chrono::steady_clock::now() < deadline)
    {
        looper.Block(in.data(), in.data(), out.data(), out.data(), 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(looper.errors.size(), 1u);
    EXPECT_EQ(looper.errors[0], "Background thread error: Unknown Background command.");
    // Still alive: a release is cleared and pooled.
    looper.loops[0].ChannelAt(0, 0)[0] = 1.0f;
    const std::size_t allocated = looper.bufferPool->AllocatedCount();
    looper.loops[0].Reset();
    SettleReleases(looper);
    EXPECT_EQ(looper.bufferPool->FreeCount(), allocated);
    looper.StopBackgroundThread();
    EXPECT_EQ(looper.backgroundErrors,
              std::vector<std::string>{"Background thread error: Unknown Background command."});
}

}  // namespace
}  // namespace vorn::looper::test
