// Every continuous and enumerated control of every shipped plug-in, in both
// builds, jumped from its minimum to its maximum and back while a steady sine
// plays: turning a knob mid-song makes the change it asks for and no click.
//
// The figure of a jump is the largest sample-to-sample step of the output in
// the 20 ms after it, over the larger of the largest steps of the settled
// output at the old and at the new setting. A click is a step the settled
// sound at neither setting makes; a ramp, a crossfade or a glide of filter
// coefficients stays near 1. Every control is held to the same limit; the list
// of controls is the generator's (the port tables), so a new control or a new
// plug-in joins by being in the bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 256;
constexpr double kToneHz = 220;
constexpr double kToneAmplitude = 0.25118864;  // -12 dBFS
constexpr std::size_t kJumpUp = 24000;         // 0.5 s
constexpr std::size_t kJumpDown = 48000;       // 1.0 s
constexpr std::size_t kEnd = 60000;            // 1.25 s
constexpr std::size_t kWindow = 960;           // 20 ms
constexpr double kLimit = 3.0;

std::string ShortName(const std::string& uri)
{
    return uri.substr(uri.find_last_of('/') + 1);
}

// The largest |x[i] - x[i - 1]| for i in [from, to).
double LargestStep(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double m = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < x.size(); ++i)
        m = std::max(m, std::fabs(static_cast<double>(x[i]) - static_cast<double>(x[i - 1])));
    return m;
}

// Runs the plug-in on the sine with `symbol` at `low`, jumped to `high` at
// kJumpUp and back at kJumpDown (at the first block boundary from there), and
// returns the figure of the worse jump.
double JumpFigure(Host& host, const ListedControl& control)
{
    InstanceOptions o;
    o.sampleRate = kRate;
    o.maxBlock = kBlock;
    o.nominalBlock = kBlock;
    o.worker = WorkerMode::Synchronous;
    PluginInstance p(host, control.uri, o);
    p.SetControl(control.symbol, control.minimum);
    p.Activate();
    std::vector<std::vector<float>> out(p.AudioOutputCount(), std::vector<float>(kEnd + kBlock));
    std::size_t up = 0, down = 0;
    for (std::size_t start = 0; start < kEnd; start += kBlock)
    {
        if (!up && start >= kJumpUp)
        {
            up = start;
            p.SetControl(control.symbol, control.maximum);
        }
        if (!down && start >= kJumpDown)
        {
            down = start;
            p.SetControl(control.symbol, control.minimum);
        }
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            if (float* in = p.AudioIn(k))
                for (std::uint32_t i = 0; i < kBlock; ++i)
                    in[i] = static_cast<float>(kToneAmplitude *
                                               std::sin(2 * M_PI * kToneHz * static_cast<double>(start + i) / kRate));
        p.Run(kBlock);
        for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
            if (const float* y = p.AudioOut(k))
                std::copy(y, y + kBlock, out[k].begin() + static_cast<std::ptrdiff_t>(start));
    }
    // Below -60 dB of the input's own largest step the output counts as silent.
    const double floor = 1e-3 * kToneAmplitude * 2 * M_PI * kToneHz / kRate;
    double figure = 0;
    for (const std::vector<float>& y : out)
    {
        const double settled =
            std::max({LargestStep(y, up - kWindow, up), LargestStep(y, down - kWindow, down), floor});
        const double jumps = std::max(LargestStep(y, up, up + kWindow), LargestStep(y, down, down + kWindow));
        figure = std::max(figure, jumps / settled);
    }
    return figure;
}

class EveryPluginControlJumps : public ::testing::TestWithParam<const char*>
{};

TEST_P(EveryPluginControlJumps, EveryControlJumpsWithoutAClick)
{
    const std::vector<ListedControl> controls = ShippedTurnableControls();
    if (controls.empty())
        GTEST_SKIP() << "no plug-ins in the shipped bundle yet";
    const std::string bundle = std::string(GetParam()) == "main" ? MainBundle() : BaselineBundle();
    VORN_REQUIRE_BUNDLE(bundle);
    Host host({bundle});
    std::set<std::string> withAudio;
    for (const ListedPlugin& listed : ShippedPlugins())
        if (listed.audioOut > 0)
            withAudio.insert(listed.uri);

    std::vector<std::pair<double, std::string>> figures;
    for (const ListedControl& control : controls)
    {
        if (!withAudio.count(control.uri))
            continue;
        const std::string name = ShortName(control.uri) + ":" + control.symbol;
        const double figure = JumpFigure(host, control);
        figures.emplace_back(figure, name);
        EXPECT_LE(figure, kLimit) << name << " clicks when jumped between " << control.minimum << " and "
                                  << control.maximum;
    }
    std::sort(figures.rbegin(), figures.rend());
    std::ostringstream table;
    table << std::fixed << std::setprecision(2);
    for (const auto& [figure, name] : figures)
        table << "  " << std::setw(8) << figure << "x  " << name << "\n";
    std::cout << "control jumps, largest figure first:\n" << table.str();
}

INSTANTIATE_TEST_SUITE_P(Bundles, EveryPluginControlJumps, ::testing::Values("main", "baseline"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vorn::host::test
