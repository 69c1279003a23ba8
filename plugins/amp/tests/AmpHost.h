// Helpers of the amplifier plug-in tests that run in the test host: the
// installed bundles, block-wise processing, sine-gain measurement and the
// response notifications.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testhost/PluginInstance.h"

namespace vorn::amp::test {

std::string MainBundle();      // build/lv2/vornkit.lv2 (the library this CPU supports)
std::string BaselineBundle();  // build/lv2-baseline/vornkit.lv2

// One host per bundle for the whole test program (loading the Turtle once).
host::Host& MainHost();
host::Host& BaselineHost();

// Runs `input` through the plug-in's first audio input in blocks of `block`
// frames (the last one shorter) and returns its first audio output. `before`
// is called before each block with the block's index.
template <class BeforeBlock>
std::vector<float> Process(host::PluginInstance& p, const std::vector<float>& input, std::uint32_t block,
                           BeforeBlock&& before)
{
    std::vector<float> out(input.size());
    std::size_t done = 0;
    for (std::uint64_t b = 0; done < input.size() || (input.empty() && b == 0); ++b)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, input.size() - done));
        before(b);
        float* in = p.AudioIn(0);
        std::copy(input.begin() + done, input.begin() + done + n, in);
        p.Run(n);
        const float* o = p.AudioOut(0);
        std::copy(o, o + n, out.begin() + done);
        done += n;
        if (input.empty())
            break;
    }
    return out;
}

inline std::vector<float> Process(host::PluginInstance& p, const std::vector<float>& input, std::uint32_t block = 64)
{
    return Process(p, input, block, [](std::uint64_t) {});
}

// amplitude * sin(2 pi f n / rate), n = 0 ... frames-1.
std::vector<float> Sine(double frequencyHz, double sampleRate, std::size_t frames, double amplitude = 0.5);

// Linear gain of a steady sine at `frequencyHz` in `output` from sample `from`
// on, by a least-squares fit of A sin + B cos + C (C takes any offset), relative
// to the input amplitude `amplitude`.
double FittedSineGain(const std::vector<float>& output, double frequencyHz, double sampleRate, std::size_t from,
                      double amplitude = 0.5);

// Steady-state gain of the plug-in at one frequency: a 0.25 s sine after 0.5 s
// of settling, with the instance's controls as they are set.
double MeasureGain(host::PluginInstance& p, double frequencyHz, double amplitude = 0.1);

inline double ToDb(double gain)
{
    return 20.0 * std::log10(gain);
}

// The response notifications (patch:Set of #frequencyResponseVector) written so far.
std::vector<host::Notification> ResponseNotifications(const host::PluginInstance& p);

// A plug-in's scripted run: controls moving, patch:Get requests and empty
// blocks; returns the output and, when asked, how many notifications it sent.
using ScriptedRun =
    std::function<std::vector<float>(const host::InstanceOptions&, host::Host&, std::size_t* notifications)>;

// The host modes real hosts use (in-place buffers, ports connected after
// activation, atom ports left unconnected, map only with a NULL feature entry)
// give the same samples as the plain run; without atom ports nothing is sent.
void ExpectHostModesGiveTheSameOutput(const ScriptedRun& run, const host::InstanceOptions& options);
// The x86-64-v3 and baseline libraries give the same samples.
void ExpectBothBuildsGiveTheSameOutput(const ScriptedRun& run, const host::InstanceOptions& options);
// Nothing is allocated, locked or blocked on inside run.
void ExpectRunPassesTheRealTimeCheck(const ScriptedRun& run, const host::InstanceOptions& options);

}  // namespace vorn::amp::test

#define VORN_REQUIRE_AMP_BUNDLE(dir)                                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!std::filesystem::exists(std::filesystem::path(dir) / "manifest.ttl"))                                     \
            GTEST_SKIP() << "bundle not laid out: " << (dir) << " (build the 'bundle' target)";                        \
    } while (0)
