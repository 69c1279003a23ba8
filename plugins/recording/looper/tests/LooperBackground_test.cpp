// The background thread's lifecycle and its error reports: activate and
// deactivate cycles with four 60 s loops leave no thread behind and reuse the
// pool; full rings never make stopping wait for ever; error texts of any
// length reach the audio thread (cut to 1023 characters) and the thread goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugins/recording/looper/LooperPackets.h"
#include "plugins/recording/looper/tests/TestLooper.h"
#include "testsupport/MemoryUse.h"

namespace vorn::looper::test {
namespace {

using L = VornLooperEngine;
using namespace vorn_looper_commands;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCycles = 10;
#else
constexpr int kCycles = 100;
#endif

std::size_t ThreadCount()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Every buffer of 60 s on each loop (what recording would take).
void FillLoops(TestLooper& looper)
{
    for (L::Loop& loop : looper.loops)
        for (std::uint64_t p = 0; p < 600 * 4800ull; p += 4800)
            loop.ChannelAt(p, 1)[7] = 0.5f;
}

// Activate and deactivate as the four-loop looper does: 2400 release packets
// against a ring of 2048 at every stop.
TEST(LooperBackground, ActivateDeactivateCyclesLeaveNothingBehind)
{
    const std::size_t threadsBefore = ThreadCount();
    TestLooper looper(4, 48000);
    std::size_t blocksAt10 = 0;
    std::int64_t residentAt10 = 0;
    double longestStop = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle)
    {
        looper.bufferPool->Reserve(10);
        looper.StartBackgroundThread();
        FillLoops(looper);
        for (L::Loop& loop : looper.loops)
            loop.Reset();
        const auto start = std::chrono::steady_clock::now();
        looper.StopBackgroundThread();
        longestStop =
            std::max(longestStop, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE(looper.backgroundExited);
        ASSERT_EQ(ThreadCount(), threadsBefore);
        ASSERT_EQ(looper.bufferPool->FreeCount(), looper.bufferPool->AllocatedCount());
        if (cycle == std::min(10, kCycles))
        {
            blocksAt10 = looper.bufferPool->AllocatedCount();
            residentAt10 = vorn::test::ResidentBytes();
        }
    }
    const std::int64_t growth = vorn::test::ResidentBytes() - residentAt10;
    std::printf("%d cycles: pool blocks %zu after cycle 10, %zu after the last; resident growth %lld bytes; "
                "longest stop %.3f s\n",
                kCycles, blocksAt10, looper.bufferPool->AllocatedCount(), static_cast<long long>(growth), longestStop);
    EXPECT_EQ(looper.bufferPool->AllocatedCount(), blocksAt10);
    if (vorn::test::kResidentSizeIsMeaningful)
    {
        EXPECT_LT(growth, 1 << 20);
    }
    EXPECT_TRUE(looper.errors.empty());
}

// Stopping while the ring to the thread is full (its packets still to be
// cleared) and while the ring back is full of error reports still returns.
TEST(LooperBackground, FullRingsNeverHoldUpStopping)
{
    TestLooper looper(4, 48000);
    FillLoops(looper);
    // The ring back is full before the thread starts: its exit report does not fit.
    const BackgroundErrorCommmand report("an old error");
    while (looper.toForeground->write_packet(sizeof report, &report))
    {}
    looper.StartBackgroundThread();
    for (L::Loop& loop : looper.loops)
        loop.Reset();  // more releases than the ring to the thread holds
    looper.StopBackgroundThread();
    EXPECT_FALSE(looper.BackgroundThreadRunning());
    EXPECT_EQ(looper.PendingReleaseCount(), 0u);
    EXPECT_EQ(looper.bufferPool->FreeCount(), looper.bufferPool->AllocatedCount());
    EXPECT_FALSE(looper.errors.empty());
    EXPECT_EQ(looper.errors.front(), "an old error");
}

// An engine whose thread fails on command 9 with a text of the length the packet names.
class FailingLooper : public TestLooper
{
public:
    FailingLooper() : TestLooper(1) {}
    ~FailingLooper() { StopBackgroundThread(); }

    void Fail(std::uint64_t length)
    {
        const ReleasePacket packet{{sizeof(ReleasePacket), 9}, length};
        ASSERT_TRUE(toBackground->write_packet(sizeof packet, &packet));
    }

protected:
    bool HandleBackgroundPacket(const std::uint8_t* packet, std::size_t length) override
    {
        PacketHeader header;
        std::memcpy(&header, packet, sizeof header);
        if (header.command != 9)
            return TestLooper::HandleBackgroundPacket(packet, length);
        std::uint64_t textLength;
        std::memcpy(&textLength, packet + sizeof header, sizeof textLength);
        throw std::runtime_error(std::string(textLength, 'e'));
    }
};

// Runs blocks until the audio thread has logged `count` errors (watchdog 10 s).
void AwaitErrors(TestLooper& looper, std::size_t count)
{
    std::vector<float> in(64, 0.0f), out(64);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (looper.errors.size() < count && std::chrono::steady_clock::now() < deadline)
    {
        looper.Block(in.data(), in.data(), out.data(), out.data(), 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(looper.errors.size(), count);
}

TEST(LooperBackground, ErrorTextsOfAnyLengthArriveAndTheThreadGoesOn)
{
    const std::string prefix = "Background thread error: ";
    const std::uint64_t lengths[] = {0, 60, 1023 - 25, 1023, 1024, 2000, 5000};
    FailingLooper looper;
    looper.StartBackgroundThread();
    for (const std::uint64_t length : lengths)
    {
        SCOPED_TRACE(length);
        looper.Fail(length);
        AwaitErrors(looper, looper.errors.size() + 1);
        const std::string whole = prefix + std::string(length, 'e');
        // The audio thread gets the text cut to 1023 characters.
        EXPECT_EQ(looper.errors.back(), whole.substr(0, 1023));
    }
    // Still alive: an unknown command is reported, and a release is cleared.
    const CommandPacket unknown{{sizeof(CommandPacket), 77}};
    ASSERT_TRUE(looper.toBackground->write_packet(sizeof unknown, &unknown));
    AwaitErrors(looper, looper.errors.size() + 1);
    EXPECT_EQ(looper.errors.back(), prefix + "Unknown Background command.");
    looper.StopBackgroundThread();
    // The thread logged each text whole, on its own.
    ASSERT_EQ(looper.backgroundErrors.size(), std::size(lengths) + 1);
    for (std::size_t k = 0; k < std::size(lengths); ++k)
        EXPECT_EQ(looper.backgroundErrors[k], prefix + std::string(lengths[k], 'e'));
}

// Messages from the thread that the audio thread does not know, or that are
// too long to read, are reported.
TEST(LooperBackground, UnknownAndOversizedMessagesAreReported)
{
    TestLooper looper(1);
    const CommandPacket odd{{sizeof(CommandPacket), 42}};
    ASSERT_TRUE(looper.toForeground->write_packet(sizeof odd, &odd));
    looper.fgHandleMessages();
    ASSERT_EQ(looper.errors.size(), 1u);
    EXPECT_EQ(looper.errors[0], "Unknown background message.");
    std::vector<std::uint8_t> big(4000, 0);
    ASSERT_TRUE(looper.toForeground->write_packet(big.size(), big.data()));
    looper.fgHandleMessages();
    ASSERT_EQ(looper.errors.size(), 2u);
    EXPECT_EQ(looper.errors[1], "Foreground buffer overflow");
}

TEST(LooperBackground, ErrorPacketLayout)
{
    const BackgroundErrorCommmand packet(std::string(5000, 'x'));
    EXPECT_EQ(packet.header.size, 1040u);
    EXPECT_EQ(packet.header.command, kBackgroundError);
    EXPECT_EQ(std::strlen(packet.text), 1023u);
    const BackgroundErrorCommmand empty("");
    EXPECT_EQ(empty.text[0], '\0');
}

}  // namespace
}  // namespace vorn::looper::test
