// Moving a control never clicks, in any of the four amplifier plug-ins. A
// -12 dBFS 110 Hz sine runs through the plug-in; one control changes after 1 s.
// The click measure is the peak second difference of the output within 50 ms of
// the change, over the larger of the steady-state peaks before and after it
// (in dB): a change that only swaps one steady waveform for another stays near
// 0 dB, a jump shows as a spike far above it.
//   - Switches that change the signal path (tone-stack model, gain section in or
//     out, shaper curve) crossfade: within 3 dB.
//   - Gain-like controls (trims, levels, gain, master), 20 dB up and down: at
//     least 40 dB below the same step made at once (the output of a run at the
//     old setting spliced to one at the new setting at the same sample).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "plugins/amp/CabSim.ports.h"
#include "plugins/amp/InputStage.ports.h"
#include "plugins/amp/PowerStage2.ports.h"
#include "plugins/amp/ToneStack.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::amp::test {
namespace {

using namespace vorn::test;
using host::PluginInstance;
using Settings = std::vector<std::pair<const char*, float>>;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 64;
constexpr std::size_t kChange = 48000;  // 1 s, a block boundary
constexpr std::size_t kFrames = 72000;  // 1.5 s
const double kAmplitude = std::pow(10.0, -12.0 / 20.0);

struct Change
{
    const char* name;
    const char* uri;
    Settings setup;
    const char* control;
    float from, to;
};

// The sine is at its crest when the control changes (110 whole cycles in 1 s),
// where a jump in gain is the largest step in the waveform.
std::vector<float> Input()
{
    std::vector<float> x(kFrames);
    for (std::size_t n = 0; n < kFrames; ++n)
        x[n] = static_cast<float>(kAmplitude * std::cos(2.0 * std::numbers::pi * 110.0 * n / kRate));
    return x;
}

std::vector<float> RunChange(const Change& c, float before, float after)
{
    host::InstanceOptions o;
    o.sampleRate = kRate;
    o.worker = host::WorkerMode::None;
    PluginInstance p(MainHost(), c.uri, o);
    for (const auto& [symbol, value] : c.setup)
        p.SetControl(symbol, value);
    p.SetControl(c.control, before);
    p.Activate();
    return Process(p, Input(), kBlock, [&](std::uint64_t block) {
        if (block * kBlock == kChange)
            p.SetControl(c.control, after);
    });
}

double PeakSecondDifference(const std::vector<float>& y, std::size_t from, std::size_t to)
{
    double peak = 0.0;
    for (std::size_t i = std::max<std::size_t>(from, 2); i < to; ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(y[i]) - 2.0 * y[i - 1] + y[i - 2]));
    return peak;
}

// Peak second difference within 50 ms of the change over the larger steady-state
// peak (0.3 s before the change; 0.3 to 0.5 s after it), in dB.
double ClickDb(const std::vector<float>& y)
{
    const auto ms = [](double t) { return static_cast<std::size_t>(t * kRate / 1000.0); };
    const double steady = std::max(PeakSecondDifference(y, kChange - ms(300), kChange),
                                   PeakSecondDifference(y, kChange + ms(300), kChange + ms(500)));
    return 20.0 * std::log10(PeakSecondDifference(y, kChange, kChange + ms(50)) / steady);
}

const Settings kThreeSections = {{"enable_2", 1.0f}, {"enable_3", 1.0f}};

TEST(ControlSmoothness, SwitchesCrossfade)
{
    const char* tone = tone_stack_ports::kPlugin.uri;
    const char* power = power_stage_2_ports::kPlugin.uri;
    const Change switches[] = {
        {"tone stack model, passive I to II", tone, {}, "model", 0, 1},
        {"tone stack model, passive II to Baxandall", tone, {}, "model", 1, 2},
        {"tone stack model, Baxandall to passive I", tone, {}, "model", 2, 0},
        {"gain section 2 in", power, {}, "enable_2", 0, 1},
        {"gain section 2 out", power, {}, "enable_2", 1, 0},
        {"gain section 3 in, full gain", power, {{"gain_3", 1.0f}}, "enable_3", 0, 1},
        {"gain section 3 out, full gain", power, {{"gain_3", 1.0f}}, "enable_3", 1, 0},
        {"shape 1, arctangent to tube", power, {}, "shape_1", 0, 1},
        {"shape 1, tube to hard knee", power, {{"gain_1", 1.0f}}, "shape_1", 1, 2},
        {"shape 2, hard knee to arctangent", power, kThreeSections, "shape_2", 2, 0},
    };
    for (const Change& c : switches)
    {
        const double click = ClickDb(RunChange(c, c.from, c.to));
        std::printf("  %-45s %+6.1f dB\n", c.name, click);
        EXPECT_LE(click, 3.0) << c.name;
    }
}

TEST(ControlSmoothness, GainLikeControlsRamp)
{
    const Change gains[] = {
        {"input stage trim", input_stage_ports::kPlugin.uri, {}, "trim", 0, -20},
        {"cabinet level", cab_sim_ports::kPlugin.uri, {}, "level", 0, -20},
        {"tone stack gain", tone_stack_ports::kPlugin.uri, {}, "gain", 0, -20},
        {"power stage master", power_stage_2_ports::kPlugin.uri, {}, "master", 0, -20},
        {"power stage trim 1", power_stage_2_ports::kPlugin.uri, {}, "trim_1", 0, -20},
        // The third gain section alone after a nearly linear first one: behind two saturating
        // sections even a step at once hardly shows.
        {"power stage trim 3",
         power_stage_2_ports::kPlugin.uri,
         {{"enable_3", 1.0f}, {"gain_1", 0.0f}, {"gain_3", 0.0f}},
         "trim_3",
         0,
         -20},
    };
    for (const Change& c : gains)
    {
        for (const bool up : {false, true})
        {
            const float before = up ? c.to : c.from, after = up ? c.from : c.to;
            SCOPED_TRACE(std::string(c.name) + (up ? " up" : " down"));
            const double smoothed = ClickDb(RunChange(c, before, after));
            std::vector<float> atOnce = RunChange(c, before, before);
            const std::vector<float> settled = RunChange(c, after, after);
            std::copy(settled.begin() + kChange, settled.end(), atOnce.begin() + kChange);
            const double unsmoothed = ClickDb(atOnce);
            std::printf("  %-22s %-4s %+6.1f dB (at once %+6.1f dB)\n", c.name, up ? "up" : "down", smoothed,
                        unsmoothed);
            EXPECT_LE(smoothed, unsmoothed - 40.0);
        }
    }
}

}  // namespace
}  // namespace vorn::amp::test
