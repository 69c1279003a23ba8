/*
 * Drives each control input of a plug-in's table with bad values and compares the output exactly
 * with that of a run given the value that should have applied. One helper makes repeatable plucked
 * input, another plays it through a fresh instance while a single control steps through three
 * settings, and the exported check pairs up the runs. Both runs of a pair start from a new
 * instance and the same input, so they differ only in the control values sent.
 */
#include "plugins/effects/tests/BadControlValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::PluginInstance;

// A multiple of three, so the three settings last equally long: 16 blocks each, which at 256
// frames is 4096 samples or two plucks.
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
std::vector<float> RunWithControl(const BadValueSubject& s, const char* symbol, float first, float middle, float last)
{
    host::InstanceOptions options;
    options.maxBlock = std::max(options.maxBlock, s.block);
    PluginInstance p(MainHost(), s.plugin.uri, options);
    std::vector<std::vector<float>> inputs;
    for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
        inputs.push_back(Plucks(kBlocks * s.block, 300 * k));
    std::vector<float> result;
    for (int b = 0; b < kBlocks; ++b)
    {
        // Blocks 0 to 15 get first, 16 to 31 middle and 32 to 47 last.
        p.SetControl(symbol, b < kBlocks / 3 ? first : b < 2 * kBlocks / 3 ? middle : last);
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            std::copy_n(inputs[k].begin() + b * s.block, s.block, p.AudioIn(k));
        p.Run(s.block);
        for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
            result.insert(result.end(), p.AudioOut(k), p.AudioOut(k) + s.block);
        for (const host::PortInfo& port : p.Ports())
            if (port.type == host::PortType::Control && !port.input)
                result.push_back(p.Control(port.symbol));
    }
    // A failure here is recorded without stopping the run; the caller's trace names the control at
    // fault.
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    return result;
}

}  // namespace

// The count lets a caller pin the number of controls, so a table that loses one cannot pass
// unnoticed.
int ExpectBadControlValuesActAsTheValueTheyStandFor(std::span<const BadValueSubject> subjects)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    int controls = 0;
    for (const BadValueSubject& s : subjects)
    {
        for (const portgen::Port& port : s.ports)
        {
            if (port.type != portgen::PortType::Control || port.direction != portgen::Direction::Input)
                continue;
            ++controls;
            const float lo = port.minimum, hi = port.maximum;
            // Two valid settings away from the default and the ends.
            const bool toggle = (port.properties & portgen::kToggled) != 0;
            // A range of 0 to 10 gives 3 here and 7 below; a toggle has only its two ends.
            const float before = toggle ? 0.0f : lo + 0.3f * (hi - lo);
            const float after = toggle ? 1.0f : lo + 0.7f * (hi - lo);
            struct Bad
            {
                float value;
                float standsFor;
            };
            // NaN stands for the setting in force when it arrives. 1e30 is finite, so a test for
            // infinities alone would let it through.
            const Bad bads[] = {{nan, before}, {inf, hi}, {-inf, lo}, {1e30f, hi}, {-1e30f, lo}};
            for (const Bad& bad : bads)
            {
                SCOPED_TRACE(::testing::Message() << s.plugin.uri << " " << port.symbol << " = " << bad.value);
                EXPECT_EQ(RunWithControl(s, port.symbol, before, bad.value, after),
                          RunWithControl(s, port.symbol, before, bad.standsFor, after));
            }
            SCOPED_TRACE(::testing::Message() << s.plugin.uri << " " << port.symbol << " NaN from the start");
            // With NaN for the first 32 blocks there is no earlier setting to keep, hence the
            // default as reference.
            EXPECT_EQ(RunWithControl(s, port.symbol, nan, nan, after),
                      RunWithControl(s, port.symbol, port.defaultValue, port.defaultValue, after));
        }
    }
    return controls;
}

}  // namespace vorn::effects::test
