// The one-loop looper in the test host: its ports, a scripted session of
// recording and overdubbing under the kit's checks (host modes, both builds,
// real-time check), the output level, and bad input.
#include <cmath>
#include <limits>
#include <vector>

#include "plugins/recording/looper/VornLooperOne.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::looper_one::test {
namespace {

using namespace vorn::test;
using looper_one_ports::kPlugin;

class LooperOneTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(LooperOneTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

constexpr std::uint32_t kBlock = 64;

// A footswitch press and release two blocks later at these blocks: record,
// close (the loop plays), a layer overdubbing, close it, a second layer.
bool FootswitchDown(std::uint64_t block)
{
    for (const std::uint64_t press : {10u, 700u, 900u, 1500u, 1700u})
        if (block >= press && block < press + 2)
            return true;
    return false;
}

// The same input on the right as on the left, written before each block
// (in place, the right input buffer is the right output's).
std::vector<float> Session(const host::InstanceOptions& o, host::Host& h, std::size_t* notifications)
{
    host::PluginInstance p(h, kPlugin.uri, o);
    p.Activate();
    const std::vector<float> input = Noise(48000 * 3, 0.3f, 5);
    const std::uint32_t block = o.maxBlock < kBlock ? o.maxBlock : kBlock;
    const std::vector<float> out = Process(p, input, block, [&](std::uint64_t b) {
        p.SetControl("footswitch", FootswitchDown(b) ? 1.0f : 0.0f);
        float* right = p.AudioIn(1);
        for (std::uint32_t i = 0; i < block && b * block + i < input.size(); ++i)
            right[i] = input[b * block + i];
    });
    if (notifications)
        *notifications = p.Notifications().size();
    p.Deactivate();
    return out;
}

TEST_F(LooperOneTest, SessionRecordsAndPlaysALoopWithLayers)
{
    host::InstanceOptions o;
    host::PluginInstance p(MainHost(), kPlugin.uri, o);
    p.Activate();
    const std::vector<float> input = Noise(48000, 0.3f, 5);
    std::vector<float> silence(48000 * 2, 0.0f);
    std::vector<float> all = input;
    all.insert(all.end(), silence.begin(), silence.end());
    const std::uint64_t closeAt = 700;  // 44800 frames recorded from block 10 on
    const std::vector<float> out = Process(p, all, kBlock, [&](std::uint64_t b) {
        p.SetControl("footswitch", (b >= 10 && b < 12) || (b >= closeAt && b < closeAt + 2) ? 1.0f : 0.0f);
        std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(b * kBlock), kBlock, p.AudioIn(1));
    });
    EXPECT_EQ(p.Control("layers"), 1.0f);
    EXPECT_EQ(p.Control("play_lamp"), 1.0f);
    EXPECT_EQ(p.Control("record_lamp"), 0.0f);
    // The loop is the 44160 frames from block 10: after the recording it plays
    // them again, period after period. Its end is faded over 48 samples, and
    // the closing tap's 3 ms record fade-out overdubs its first 144 samples.
    const std::size_t start = 10 * kBlock, length = (closeAt - 10) * kBlock;
    std::size_t differences = 0;
    for (std::size_t k = 48000; k < all.size(); ++k)
    {
        const std::size_t j = (k - start) % length;
        if (j < 144 || j >= length - 48)
            continue;
        differences += out[k] != input[start + j];
    }
    EXPECT_EQ(differences, 0u);
}

TEST_F(LooperOneTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Session, {});
}

TEST_F(LooperOneTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Session, {});
}

TEST_F(LooperOneTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Session, {}, kPlugin.uri);
}

// In place equals out of place with layers overdubbing, on both channels:
// an overdubbing layer records only the input, never what the loops play.
TEST_F(LooperOneTest, InPlaceEqualsOutOfPlaceOnBothChannels)
{
    auto run = [](bool inPlace) {
        host::InstanceOptions o;
        o.inPlace = inPlace;
        host::PluginInstance p(MainHost(), kPlugin.uri, o);
        p.Activate();
        const std::vector<float> input = Noise(48000 * 3, 0.3f, 9);
        std::vector<float> right(input.size());
        Process(p, input, kBlock, [&](std::uint64_t b) {
            if (b != 0)
            {
                const float* o = p.AudioOut(1);
                std::copy(o, o + kBlock, right.begin() + static_cast<std::ptrdiff_t>((b - 1) * kBlock));
            }
            p.SetControl("footswitch", FootswitchDown(b) ? 1.0f : 0.0f);
            float* in = p.AudioIn(1);
            for (std::uint32_t i = 0; i < kBlock; ++i)
                in[i] = 0.5f * input[b * kBlock + i];
        });
        return right;
    };
    const std::vector<float> separate = run(false), shared = run(true);
    ASSERT_EQ(separate.size(), shared.size());
    std::size_t differences = 0;
    for (std::size_t k = 0; k + kBlock < separate.size(); ++k)
        differences += separate[k] != shared[k];
    EXPECT_EQ(differences, 0u);
}

TEST_F(LooperOneTest, OutputLevelScalesDryAndLoopAlike)
{
    host::PluginInstance p(MainHost(), kPlugin.uri);
    p.Activate();
    p.SetControl("output_level", -6.0f);
    EXPECT_NEAR(MeasureGain(p, 1000.0), 0.501187, 1e-4);
    p.SetControl("output_level", -60.0f);
    EXPECT_EQ(MeasureGain(p, 1000.0), 0.0) << "the bottom of the range mutes";
}

// One table of bad values: each is set, blocks run (of 0, 1 and 8192 frames
// among them), the footswitch is pressed and released, and every output must
// stay finite with no block lost; only the plug-in's own error texts may be logged.
TEST_F(LooperOneTest, BadInputIsClampedAndNeverEscapes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Bad
    {
        const char* symbol;
        float value;
    };
    const Bad table[] = {
        {"tempo", nan},           {"tempo", 0.0f},           {"tempo", 1e9f},
        {"time_signature", 7.0f}, {"time_signature", -1.0f}, {"time_signature", nan},
        {"bars", 33.0f},          {"bars", -1.0f},           {"record_mode", 2.5f},
        {"trigger_level", 10.0f}, {"footswitch", nan},       {"output_level", nan},
        {"fixed_end", 7.0f},      {"record_sync", nan},
    };
    host::Host host({MainBundle()});
    host::InstanceOptions o;
    o.maxBlock = 8192;
    for (const Bad& bad : table)
    {
        SCOPED_TRACE(testing::Message() << bad.symbol << " = " << bad.value);
        host::PluginInstance p(host, kPlugin.uri, o);
        p.Activate();
        p.SetControl(bad.symbol, bad.value);
        for (const std::uint32_t frames : {0u, 1u, 8192u, 64u})
        {
            for (int press = 0; press < 4; ++press)
            {
                if (std::string(bad.symbol) != "footswitch")
                    p.SetControl("footswitch", press % 2 == 0 ? 1.0f : 0.0f);
                for (std::uint32_t i = 0; i < frames; ++i)
                    p.AudioIn(0)[i] = p.AudioIn(1)[i] = 0.2f * std::sin(0.01f * static_cast<float>(i));
                p.Run(frames);
            }
        }
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        p.Deactivate();
    }
    for (const std::string& line : host.Log().Texts(host::LogLevel::Error))
        ADD_FAILURE() << "logged: " << line;
}

// Twenty layers: the loop list grows beyond the sixteen prepared ones.
TEST_F(LooperOneTest, TwentyLayers)
{
    host::Host host({MainBundle()});
    host::PluginInstance p(host, kPlugin.uri);
    p.Activate();
    auto tap = [&] {
        p.SetControl("footswitch", 1.0f);
        RunBlocks(p, 2, 256);
        p.SetControl("footswitch", 0.0f);
        RunBlocks(p, 40, 256);
    };
    tap();  // record
    tap();  // play
    for (int layer = 0; layer < 20; ++layer)
    {
        tap();  // overdub a layer
        tap();  // close it
    }
    EXPECT_EQ(p.Control("layers"), 21.0f);
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    EXPECT_TRUE(host.Log().Texts(host::LogLevel::Error).empty());
    p.Deactivate();
}

}  // namespace
}  // namespace vorn::looper_one::test
