// The packet ring at its boundaries (wrap, exactly full, one byte over) and
// under two threads: a million packets of 1 to 2080 bytes arrive whole, in
// order and byte for byte.
#include "audiofile/VornRingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using Ring = VornRingBuffer<false, false>;
using NotifyingRing = VornRingBuffer<false, true>;

constexpr std::size_t kLargestPacket = 2080;

// Bytes that differ from packet to packet: packet n is the pattern from offset n % 997.
const std::vector<std::uint8_t>& Pattern()
{
    static const std::vector<std::uint8_t> pattern = [] {
        std::vector<std::uint8_t> p(kLargestPacket + 1000);
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint8_t>((i * 31 + i / 251) & 0xFF);
        return p;
    }();
    return pattern;
}

const std::uint8_t* PacketBytes(std::size_t n)
{
    return Pattern().data() + n % 997;
}

std::size_t PacketLength(std::size_t n)
{
    return 1 + (n * 7919) % kLargestPacket;
}

std::vector<std::uint8_t> Bytes(std::size_t length, std::uint8_t first)
{
    std::vector<std::uint8_t> v(length);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(VornRingBuffer, PacketWrapsRoundTheEnd)
{
    Ring ring;
    // Move both indices to 65530.
    const auto filler = Bytes(65530 - 8, 0);
    std::vector<std::uint8_t> in(65536);
    ASSERT_TRUE(ring.write_packet(filler.size(), filler.data()));
    ASSERT_EQ(ring.read_packet(in.size(), in.data()), filler.size());

    // The prefix takes 65530..65535 and 0..1, the payload 2..25.
    const auto packet = Bytes(24, 100);
    ASSERT_TRUE(ring.write_packet(packet.size(), packet.data()));
    EXPECT_EQ(ring.next_packet_length(), 24u);
    ASSERT_EQ(ring.read_packet(in.size(), in.data()), 24u);
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), in.begin()));

    // Empty again at index 26: the whole ring but one byte is free.
    const auto big = Bytes(65535 - 8, 7);
    ASSERT_TRUE(ring.write_packet(big.size(), big.data()));
    EXPECT_FALSE(ring.write_packet(1, big.data()));
    ASSERT_EQ(ring.read_packet(in.size(), in.data()), big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), in.begin()));
}

TEST(VornRingBuffer, ExactlyFullAcceptsAndOneByteMoreDrops)
{
    Ring ring;
    const auto filler = Bytes(65535 - 32 - 8, 0);
    ASSERT_TRUE(ring.write_packet(filler.size(), filler.data()));  // 32 bytes free now
    const auto packet = Bytes(25, 1);
    EXPECT_FALSE(ring.write_packet(25, packet.data()));
    EXPECT_TRUE(ring.write_packet(24, packet.data()));
    EXPECT_FALSE(ring.write_packet(1, packet.data()));

    std::vector<std::uint8_t> in(65536);
    EXPECT_EQ(ring.read_packet(in.size(), in.data()), filler.size());
    EXPECT_EQ(ring.read_packet(in.size(), in.data()), 24u);
    EXPECT_EQ(ring.read_packet(in.size(), in.data()), 0u);
}

TEST(VornRingBuffer, ReadsNothingFromAnEmptyRingAndKeepsAPacketTooLargeForTheReader)
{
    Ring ring;
    std::vector<std::uint8_t> in(100);
    EXPECT_EQ(ring.read_packet(in.size(), in.data()), 0u);
    EXPECT_EQ(ring.next_packet_length(), 0u);

    // A zero-length packet would block the ring for good: it is refused.
    EXPECT_FALSE(ring.write_packet(0, in.data()));
    const auto packet = Bytes(50, 3);
    ASSERT_TRUE(ring.write_packet(packet.size(), packet.data()));
    try
    {
        ring.read_packet(49, in.data());
        ADD_FAILURE() << "read a packet larger than the buffer";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "VornRingBuffer::read_packet: packet size too large.");
    }
    ASSERT_EQ(ring.read_packet(50, in.data()), 50u);
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), in.begin()));
}

TEST(VornRingBuffer, ClosedRingDropsWritesFailsReadsAndWakesTheReader)
{
    NotifyingRing ring;
    std::atomic<bool> woke{false};
    std::thread reader([&] {
        EXPECT_FALSE(ring.wait_for_packet());
        woke = true;
    });
    ring.close();
    reader.join();
    EXPECT_TRUE(woke);
    const auto packet = Bytes(8, 0);
    EXPECT_FALSE(ring.write_packet(packet.size(), packet.data()));
    std::vector<std::uint8_t> in(8);
    try
    {
        ring.read_packet(in.size(), in.data());
        ADD_FAILURE() << "read from a closed ring";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "VornRingBuffer::read_packet: closed.");
    }
}

// The writer resends a dropped packet until it fits; the reader checks each
// packet's length and bytes against its sequence number, and calls
// `waitForPacket` when it finds none.
template <typename R, typename WaitForPacket>
void StressTwoThreads(R& ring, std::size_t packets, WaitForPacket waitForPacket)
{
    std::atomic<std::size_t> badPackets{0};
    std::size_t received = 0;
    std::thread reader([&] {
        std::vector<std::uint8_t> in(kLargestPacket);
        while (received < packets)
        {
            const std::size_t length = ring.read_packet(in.size(), in.data());
            if (length == 0)
            {
                waitForPacket(ring);
                continue;
            }
            if (length != PacketLength(received) || std::memcmp(in.data(), PacketBytes(received), length) != 0)
                ++badPackets;
            ++received;
        }
    });
    std::size_t drops = 0;
    for (std::size_t n = 0; n < packets; ++n)
    {
        while (!ring.write_packet(PacketLength(n), PacketBytes(n)))
        {
            ++drops;
            std::this_thread::yield();
        }
    }
    reader.join();
    EXPECT_EQ(received, packets);
    EXPECT_EQ(badPackets.load(), 0u);
    std::vector<std::uint8_t> in(kLargestPacket);
    EXPECT_EQ(ring.read_packet(in.size(), in.data()), 0u);
    testing::Test::RecordProperty("drops", static_cast<int>(std::min<std::size_t>(drops, 1u << 30)));
}

TEST(VornRingBuffer, MillionPacketsArriveWholeAndInOrderToAWaitingReader)
{
    NotifyingRing ring;
    StressTwoThreads(ring, 1000000, [](NotifyingRing& r) { r.wait_for_packet(); });
}

TEST(VornRingBuffer, MillionPacketsArriveWholeAndInOrderToAPollingReader)
{
    Ring ring;
    StressTwoThreads(ring, 1000000, [](Ring&) { std::this_thread::yield(); });
}

}  // namespace
}  // namespace vorn
