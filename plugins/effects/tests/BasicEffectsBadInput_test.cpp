// Bad control values on every control of the volume, the noise gate and the
// mix: NaN keeps the setting (and before any number stands for the default),
// infinities and huge numbers act as the ends of the range, the output stays
// finite, and the next valid value applies as usual. Each run with a bad value
// must give exactly the samples and output values of the same run with the
// value the plug-in should have taken instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "plugins/effects/VornMix.ports.h"
#include "plugins/effects/VornNoiseGate.ports.h"
#include "plugins/effects/VornVolume.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::PluginInstance;

constexpr std::uint32_t kBlock = 256;
constexpr int kBlocks = 48;

// Plucks every 2048 samples, short enough for a gate to open and close on
// each; input k is delayed by 300 k samples.
std::vector<float> Plucks(std::size_t frames, std::size_t delay)
{
    std::vector<float> out(frames, 0.0f);
    const std::vector<float> note = PluckedNote(196.0, 48000, 2048, 0.5f, 0.9, 0.03);
    for (std::size_t k = delay; k < frames; ++k)
        out[k] = note[(k - delay) % note.size()];
    return out;
}

// Every audio output over the run, then every control output after each block.
std::vector<float> RunWithControl(const portgen::Plugin& plugin, const char* symbol, float first, float middle,
                                  float last)
{
    PluginInstance p(MainHost(), plugin.uri);
    std::vector<std::vector<float>> inputs;
    for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
        inputs.push_back(Plucks(kBlocks * kBlock, 300 * k));
    std::vector<float> result;
    for (int b = 0; b < kBlocks; ++b)
    {
        p.SetControl(symbol, b < kBlocks / 3 ? first : b < 2 * kBlocks / 3 ? middle : last);
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            std::copy_n(inputs[k].begin() + b * kBlock, kBlock, p.AudioIn(k));
        p.Run(kBlock);
        for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
            result.insert(result.end(), p.AudioOut(k), p.AudioOut(k) + kBlock);
        for (const host::PortInfo& port : p.Ports())
            if (port.type == host::PortType::Control && !port.input)
                result.push_back(p.Control(port.symbol));
    }
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    return result;
}

struct Subject
{
    const portgen::Plugin& plugin;
    std::span<const portgen::Port> ports;
};

TEST(BasicEffectsBadInput, BadControlValuesActAsTheValueTheyStandFor)
{
    VORN_REQUIRE_BUNDLE(MainBundle());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Subject subjects[] = {
        {volume_ports::kPlugin, volume_ports::kPorts},
        {noise_gate_ports::kPlugin, noise_gate_ports::kPorts},
        {mix_ports::kPlugin, mix_ports::kPorts},
    };
    int controls = 0;
    for (const Subject& s : subjects)
    {
        for (const portgen::Port& port : s.ports)
        {
            if (port.type != portgen::PortType::Control || port.direction != portgen::Direction::Input)
                continue;
            ++controls;
            const float lo = port.minimum, hi = port.maximum;
            // Two valid settings away from the default and the ends.
            const bool toggle = (port.properties & portgen::kToggled) != 0;
            const float before = toggle ? 0.0f : lo + 0.3f * (hi - lo);
            const float after = toggle ? 1.0f : lo + 0.7f * (hi - lo);
            struct Bad
            {
                float value;
                float standsFor;
            };
            const Bad bads[] = {{nan, before}, {inf, hi}, {-inf, lo}, {1e30f, hi}, {-1e30f, lo}};
            for (const Bad& bad : bads)
            {
                SCOPED_TRACE(::testing::Message() << s.plugin.uri << " " << port.symbol << " = " << bad.value);
                EXPECT_EQ(RunWithControl(s.plugin, port.symbol, before, bad.value, after),
                          RunWithControl(s.plugin, port.symbol, before, bad.standsFor, after));
            }
            SCOPED_TRACE(::testing::Message() << s.plugin.uri << " " << port.symbol << " NaN from the start");
            EXPECT_EQ(RunWithControl(s.plugin, port.symbol, nan, nan, after),
                      RunWithControl(s.plugin, port.symbol, port.defaultValue, port.defaultValue, after));
        }
    }
    EXPECT_EQ(controls, 1 + 6 + 6);
}

}  // namespace
}  // namespace vorn::effects::test
