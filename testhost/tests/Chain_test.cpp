// A pass-through chain is bit-exact for every block plan a host may use, in
// place and with late connection too.
#include <gtest/gtest.h>

#include "testhost/Chain.h"
#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

// Runs chains of the pass-through probe over generated audio and compares the output with values
// worked out from the input. Noise supplies repeatable samples in [-1, 1]: its fixed seed gives
// the same signal on each call, and the generator state runs on from one channel to the next, so
// swapped channels would show. The last test drives BlockPlan directly, without a host.
AudioData Noise(std::size_t channels, std::size_t frames)
{
    AudioData a;
    a.channels.assign(channels, std::vector<float>(frames));
    std::uint32_t x = 7;
    for (auto& ch : a.channels)
        for (float& s : ch)
        {
            x = x * 1664525u + 1013904223u;
            s = static_cast<float>(static_cast<std::int32_t>(x)) / 2147483648.0f;
        }
    return a;
}

struct PlanCase
{
    const char* name;
    BlockPlan plan;
};

class PassThroughChain : public ::testing::TestWithParam<int>
{};

TEST(Chain, PassThroughIsBitExactForEveryBlockPlan)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    // With 64-frame blocks, for example, 48077 frames make 751 full blocks and a last one of 13.
    const AudioData in = Noise(2, 48000 + 77);  // not a multiple of any block length: a short last block
    const PlanCase plans[] = {
        {"1", BlockPlan::Fixed(1)},
        {"64", BlockPlan::Fixed(64)},
        {"4096", BlockPlan::Fixed(4096)},
        {"varying", BlockPlan::Varying(4096, 3)},
        {"varying with empty blocks", BlockPlan::Varying(300, 5, 4)},
    };
    struct Mode
    {
        const char* name;
        bool inPlace, late;
    };
    for (const Mode mode : {Mode{"separate buffers", false, false}, Mode{"in place", true, false},
                            Mode{"connected after activate", false, true}, Mode{"both", true, true}})
    {
        for (const PlanCase& pc : plans)
        {
            SCOPED_TRACE(std::string(mode.name) + ", blocks " + pc.name);
            InstanceOptions o;
            // Has to cover the largest block in the plans above, which is 4096.
            o.maxBlock = 4096;
            o.inPlace = mode.inPlace;
            o.connectAfterActivate = mode.late;
            // A new chain for each case, so no plug-in state carries over from the previous mode
            // or plan.
            Chain chain(host, o);
            chain.Add(ProbeUri("passthrough"));
            chain.Add(ProbeUri("passthrough"));
            const AudioData out = chain.Process(in, pc.plan);
            ASSERT_EQ(out.ChannelCount(), 2u);
            EXPECT_TRUE(out.channels == in.channels);
        }
    }
}

TEST(Chain, MonoInputLeavesTheOptionalChannelUnconnected)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    const AudioData in = Noise(1, 5000);
    Chain chain(host, InstanceOptions{});
    PluginInstance& p = chain.Add(ProbeUri("passthrough"));
    p.SetControl("gain", 0.5f);
    const AudioData out = chain.Process(in, BlockPlan::Fixed(256));
    ASSERT_EQ(out.ChannelCount(), 1u);
    EXPECT_FALSE(p.AudioConnected(p.AudioInputPort(1).index));
    // Halving a float of this size only changes its exponent, so exact comparison holds. It starts
    // at frame 0, so the gain must already be in full effect on the first sample.
    for (std::size_t i = 0; i < in.Frames(); ++i)
        ASSERT_EQ(out.channels[0][i], in.channels[0][i] * 0.5f);
}

TEST(Chain, LevelsOfEachStage)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    AudioData in;
    in.channels.assign(1, std::vector<float>(1000, 0.5f));
    Chain chain(host, InstanceOptions{});
    // The stages multiply: 0.5 * 2.0 = 1.0 after the first, then 1.0 * 0.25 = 0.25 after the
    // second. For a constant signal the RMS equals the peak.
    chain.Add(ProbeUri("passthrough")).SetControl("gain", 2.0f);
    chain.Add(ProbeUri("passthrough")).SetControl("gain", 0.25f);
    std::vector<Levels> levels;
    chain.Process(in, BlockPlan::Fixed(64), &levels);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_DOUBLE_EQ(levels[0].peak, 1.0);
    EXPECT_DOUBLE_EQ(levels[0].rms, 1.0);
    EXPECT_DOUBLE_EQ(levels[1].peak, 0.25);
    EXPECT_TRUE(levels[1].finite);
}

TEST(Chain, BlockPlansKeepTheirShape)
{
    BlockPlan fixed = BlockPlan::Fixed(64);
    EXPECT_EQ(fixed.Next(1000), 64u);
    // A plan never hands out more frames than remain: 10 left gives 10, not 64.
    EXPECT_EQ(fixed.Next(10), 10u);
    // The third argument makes every third block empty, hence the zeros expected at indices 2 and
    // 5.
    BlockPlan varying = BlockPlan::Varying(512, 9, 3);
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < 300; ++i)
        seen.push_back(varying.Next(100000));
    EXPECT_EQ(seen[2], 0u);
    EXPECT_EQ(seen[5], 0u);
    EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 512u);
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](auto n) { return n > 0 && n < 64; }), 10);
    // Next advances the plan, so repeating the sequence takes a new plan built from the same
    // arguments.
    BlockPlan again = BlockPlan::Varying(512, 9, 3);
    for (std::uint32_t n : seen)
        ASSERT_EQ(again.Next(100000), n) << "repeatable";
}

}  // namespace
}  // namespace vorn::host::test
