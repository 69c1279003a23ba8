// Every plug-in of the shipped bundle, in both builds, against what a careless
// host hands it: one non-finite input sample (the plug-in outputs silence for
// that block, clears its DSP state and is finite again from the next block, and
// after deactivate/activate), sample rates no plug-in is designed for (refused
// at instantiation with a logged error, never a crash), and control inputs left
// NaN from the start (each reads as its port's default). A new plug-in joins
// these checks by being in the bundle; nothing here names it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

constexpr std::uint32_t kBlock = 256;

class EveryPluginRobustness : public ::testing::TestWithParam<const char*>
{
protected:
    std::string Bundle() const { return std::string(GetParam()) == "main" ? MainBundle() : BaselineBundle(); }
};

InstanceOptions Options(double rate = 48000)
{
    InstanceOptions o;
    o.sampleRate = rate;
    o.maxBlock = kBlock;
    o.nominalBlock = kBlock;
    o.worker = WorkerMode::Synchronous;
    return o;
}

// A decaying 110 Hz tone on every input, continuing from block to block.
void FillInputs(PluginInstance& p, std::uint64_t block)
{
    for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
        if (float* in = p.AudioIn(k))
            for (std::uint32_t i = 0; i < kBlock; ++i)
            {
                const double n = static_cast<double>(block * kBlock + i);
                in[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 110.0 * (k + 1) * n / 48000.0) *
                                           std::exp(-2.0 * std::fmod(n / 48000.0, 0.5)));
            }
}

bool OutputsFinite(const PluginInstance& p, std::uint32_t frames)
{
    for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
        if (const float* out = p.AudioOut(k))
            for (std::uint32_t i = 0; i < frames; ++i)
                if (!std::isfinite(out[i]))
                    return false;
    return true;
}

std::vector<float> Outputs(const PluginInstance& p)
{
    std::vector<float> all;
    for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
        if (const float* out = p.AudioOut(k))
            all.insert(all.end(), out, out + kBlock);
    return all;
}

TEST_P(EveryPluginRobustness, OneNonFiniteInputSampleIsRecoveredFromWithinOneBlock)
{
    const auto plugins = ShippedPlugins();
    if (plugins.empty())
        GTEST_SKIP() << "no plug-ins in the shipped bundle yet";
    VORN_REQUIRE_BUNDLE(Bundle());
    Host host({Bundle()});
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const ListedPlugin& listed : plugins)
    {
        if (listed.audioIn == 0)
            continue;
        for (const float b : bad)
        {
            SCOPED_TRACE(testing::Message() << listed.uri << ", input sample " << b);
            PluginInstance p(host, listed.uri, Options());
            p.Activate();
            std::uint64_t block = 0;
            for (; block < 20; ++block)
            {
                FillInputs(p, block);
                p.Run(kBlock);
            }
            FillInputs(p, block++);
            p.AudioIn(0)[100] = b;
            p.Run(kBlock);
            for (int after = 0; after < 20; ++after)
            {
                FillInputs(p, block++);
                p.Run(kBlock);
                ASSERT_TRUE(OutputsFinite(p, kBlock)) << after + 1 << " blocks after the bad sample";
            }
            // The same, with the host deactivating and activating in between.
            FillInputs(p, block++);
            p.AudioIn(0)[0] = b;
            p.Run(kBlock);
            p.Deactivate();
            p.Activate();
            for (int after = 0; after < 20; ++after)
            {
                FillInputs(p, block++);
                p.Run(kBlock);
                ASSERT_TRUE(OutputsFinite(p, kBlock)) << after + 1 << " blocks after reactivation";
            }
        }
    }
}

TEST_P(EveryPluginRobustness, RatesNoPluginIsDesignedForAreRefusedAndLogged)
{
    const auto plugins = ShippedPlugins();
    if (plugins.empty())
        GTEST_SKIP() << "no plug-ins in the shipped bundle yet";
    VORN_REQUIRE_BUNDLE(Bundle());
    Host host({Bundle()});
    const double rates[] = {
        -48000.0, 0.0,     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300,
        7999.0,   384001.0};
    for (const ListedPlugin& listed : plugins)
    {
        for (const double rate : rates)
        {
            SCOPED_TRACE(testing::Message() << listed.uri << " at " << rate << " Hz");
            host.Log().Clear();
            EXPECT_THROW(PluginInstance(host, listed.uri, Options(rate)), std::runtime_error);
            EXPECT_TRUE(host.Log().Contains(LogLevel::Error, "Sample rate"));
        }
        for (const double rate : {8000.0, 384000.0})
        {
            SCOPED_TRACE(testing::Message() << listed.uri << " at " << rate << " Hz");
            PluginInstance p(host, listed.uri, Options(rate));
            p.Activate();
            FillInputs(p, 0);
            p.Run(kBlock);
            EXPECT_TRUE(OutputsFinite(p, kBlock));
        }
    }
}

// A host that never sets a control (it stays NaN) gets the control's default:
// the output is the one with every control at its default.
TEST_P(EveryPluginRobustness, ControlsLeftNaNReadAsTheirDefaults)
{
    const auto plugins = ShippedPlugins();
    if (plugins.empty())
        GTEST_SKIP() << "no plug-ins in the shipped bundle yet";
    VORN_REQUIRE_BUNDLE(Bundle());
    Host host({Bundle()});
    for (const ListedPlugin& listed : plugins)
    {
        SCOPED_TRACE(listed.uri);
        PluginInstance defaults(host, listed.uri, Options());
        PluginInstance unset(host, listed.uri, Options());
        for (const PortInfo& port : unset.Ports())
            if (port.type == PortType::Control && port.input)
                unset.SetControl(port.symbol, std::numeric_limits<float>::quiet_NaN());
        defaults.Activate();
        unset.Activate();
        for (std::uint64_t block = 0; block < 40; ++block)
        {
            FillInputs(defaults, block);
            FillInputs(unset, block);
            defaults.Run(kBlock);
            unset.Run(kBlock);
            ASSERT_EQ(Outputs(unset), Outputs(defaults)) << "block " << block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, EveryPluginRobustness, ::testing::Values("main", "baseline"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vorn::host::test
