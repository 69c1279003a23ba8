/*
 * Runs plug-ins through the test host in blocks and compares or measures what comes out. The
 * checks rest on repeatability: two runs get the same noise in fresh plug-in instances and differ
 * in one control only, so their outputs can be compared for exact equality instead of within a
 * tolerance. The bad-value check runs each case twice, once with the bad value and once with the
 * value it should act as. The lag measurement stands apart and works on plain sample vectors.
 */
#include "plugins/effects/bbd/tests/BbdHostChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "testhost/kit/Kit.h"

namespace vorn::effects::test {

StereoOut RunBoth(host::PluginInstance& p, const std::vector<float>& input, std::uint32_t block,
                  const std::function<void(std::uint64_t)>& before)
{
    StereoOut out;
    out.left.resize(input.size());
    // An output can be listed by the plug-in and still have no buffer, so both are tested before
    // the right channel is read.
    const bool stereo = p.AudioOutputCount() > 1 && p.AudioOut(1) != nullptr;
    if (stereo)
        out.right.resize(input.size());
    std::uint64_t b = 0;
    for (std::size_t done = 0; done < input.size(); done += block, ++b)
    {
        // The last block may be shorter: 1000 samples in blocks of 256 run as 256, 256, 256 and
        // 232.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, input.size() - done));
        if (before)
            before(b);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(done), n, p.AudioIn(0));
        p.Run(n);
        std::copy_n(p.AudioOut(0), n, out.left.begin() + static_cast<std::ptrdiff_t>(done));
        if (stereo)
            std::copy_n(p.AudioOut(1), n, out.right.begin() + static_cast<std::ptrdiff_t>(done));
    }
    return out;
}

void ExpectMixIsClampedToItsRange(const char* uri, const std::function<void(host::PluginInstance&)>& settings)
{
    const std::vector<float> in = vorn::test::Noise(24000, 0.5f, 5);
    // Each run builds its own instance, so no delay line or smoother state carries over from the
    // run before.
    const auto run = [&](float mix) {
        host::PluginInstance p(vorn::test::MainHost(), uri, vorn::test::WorkerlessOptions());
        settings(p);
        // Set after `settings`, so this mix wins even if `settings` sets one too.
        p.SetControl("mix", mix);
        StereoOut out = RunBoth(p, in, 256);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        return out;
    };
    const StereoOut full = run(1.0f), dry = run(0.0f);
    for (const float beyond : {2.0f, 1e9f})
    {
        const StereoOut out = run(beyond);
        EXPECT_EQ(out.left, full.left) << "mix " << beyond;
        // With a mono plug-in both right channels are empty and this holds trivially.
        EXPECT_EQ(out.right, full.right) << "mix " << beyond;
    }
    const StereoOut below = run(-1.0f);
    EXPECT_EQ(below.left, dry.left);
    EXPECT_EQ(below.right, dry.right);
}

std::vector<double> WindowedLags(const std::vector<float>& y, const std::vector<float>& reference, std::size_t window,
                                 std::size_t hop, int minLag, int maxLag)
{
    std::vector<double> lags;
    // Starting at maxLag + 1 keeps n - k at 1 or more for the longest lag, so the unsigned index
    // cannot wrap below zero.
    const auto first = static_cast<std::size_t>(maxLag + 1);
    std::vector<double> c(static_cast<std::size_t>(maxLag - minLag + 1));
    for (std::size_t start = first; start + window <= std::min(y.size(), reference.size()); start += hop)
    {
        for (int k = minLag; k <= maxLag; ++k)
        {
            double sum = 0.0;
            for (std::size_t n = start; n < start + window; ++n)
                sum += static_cast<double>(y[n]) * reference[n - static_cast<std::size_t>(k)];
            c[static_cast<std::size_t>(k - minLag)] = sum;
        }
        // On a tie max_element returns the first, so the shortest of the equal lags is taken.
        const auto peak = static_cast<std::size_t>(std::max_element(c.begin(), c.end()) - c.begin());
        double lag = minLag + static_cast<double>(peak);
        // A peak at either end of the lag range has only one neighbour and stays a whole number.
        if (peak > 0 && peak + 1 < c.size())
        {
            const double a = c[peak - 1], b = c[peak], d = c[peak + 1];
            const double curvature = a - 2.0 * b + d;
            // The parabola's vertex lies towards the larger neighbour: a = 2, b = 4, d = 3 give a
            // curvature of -3 and a shift of 0.5 * -1 / -3, about +0.17 samples. A flat top has
            // zero curvature and is left alone, which avoids dividing by zero.
            if (curvature < 0.0)
                lag += 0.5 * (a - d) / curvature;
        }
        lags.push_back(lag);
    }
    return lags;
}

namespace {

using host::PluginInstance;

// A multiple of three, so that the three control values get 16 blocks each.
constexpr int kBlocks = 48;
constexpr std::uint32_t kBlock = 256;

// Every audio output over the run, then every control output after each block.
std::vector<float> RunWithControl(const portgen::Plugin& plugin, double rate, const char* symbol, float first,
                                  float middle, float last)
{
    PluginInstance p(vorn::test::MainHost(), plugin.uri, vorn::test::WorkerlessOptions(rate));
    const std::vector<float> input = vorn::test::Noise(kBlocks * kBlock, 0.5f, 17);
    std::vector<float> result;
    for (int b = 0; b < kBlocks; ++b)
    {
        // Blocks 0 to 15 get `first`, 16 to 31 `middle` and 32 to 47 `last`; the final third shows
        // whether the middle value left any lasting trace.
        p.SetControl(symbol, b < kBlocks / 3 ? first : b < 2 * kBlocks / 3 ? middle : last);
        std::copy_n(input.begin() + b * kBlock, kBlock, p.AudioIn(0));
        p.Run(kBlock);
        for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
            if (p.AudioOut(k) != nullptr)
                result.insert(result.end(), p.AudioOut(k), p.AudioOut(k) + kBlock);
        for (const host::PortInfo& port : p.Ports())
            if (port.type == host::PortType::Control && !port.input)
                result.push_back(p.Control(port.symbol));
    }
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    return result;
}

}  // namespace

void ExpectBadControlValuesAtEveryRate(const portgen::Plugin& plugin, std::span<const portgen::Port> ports,
                                       std::span<const double> rates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Bad
    {
        float value;
        float standsFor;  // as a fraction of the range; -1: the value before
    };
    const Bad clamped[] = {{nan, -1}, {inf, 1}, {-inf, 0}, {1e30f, 1}, {-1e30f, 0}, {-0.5f, 0}, {1.5f, 1}};
    for (double rate : rates)
    {
        for (const portgen::Port& port : ports)
        {
            if (port.type != portgen::PortType::Control || port.direction != portgen::Direction::Input)
                continue;
            // Neither value is an end of the range and the two differ, so holding the old value,
            // clamping and taking the new one can be told apart.
            const float before = 0.3f, after = 0.7f;
            for (const Bad& bad : clamped)
            {
                SCOPED_TRACE(::testing::Message()
                             << plugin.uri << " at " << rate << " Hz: " << port.symbol << " = " << bad.value);
                // The fraction is passed on as the control value itself, which fits only controls
                // that run from 0 to 1.
                const float standsFor = bad.standsFor < 0 ? before : bad.standsFor;
                // A NaN in either result fails too, since NaN never equals itself. The first
                // mismatch returns from the function, leaving the remaining ports and rates
                // untried.
                ASSERT_EQ(RunWithControl(plugin, rate, port.symbol, before, bad.value, after),
                          RunWithControl(plugin, rate, port.symbol, before, standsFor, after));
            }
            SCOPED_TRACE(::testing::Message()
                         << plugin.uri << " at " << rate << " Hz: " << port.symbol << " NaN from the start");
            // There is no earlier good value to hold here, so the port's default takes its place
            // for the first 32 blocks.
            ASSERT_EQ(RunWithControl(plugin, rate, port.symbol, nan, nan, after),
                      RunWithControl(plugin, rate, port.symbol, port.defaultValue, port.defaultValue, after));
        }
    }
}

}  // namespace vorn::effects::test
