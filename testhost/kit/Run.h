// Running a plug-in instance block by block: the options most tests run it
// with, a mono signal through its first audio input and output in fixed or
// planned blocks, a stereo pair through the first two, quiet blocks on every
// input, settling the worker, and the steady-state gain at one frequency.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "testhost/Chain.h"
#include "testhost/PluginInstance.h"

namespace vorn::test {

// The options of a plug-in that needs no worker: `rate`, and no host worker;
// everything else as a host gives it by default.
inline host::InstanceOptions WorkerlessOptions(double rate = 48000)
{
    host::InstanceOptions o;
    o.sampleRate = rate;
    o.worker = host::WorkerMode::None;
    return o;
}

// Runs `input` through the plug-in's first audio input in the blocks `plan`
// gives (empty blocks included) and returns its first audio output. `before`
// is called before each block with the block's index. An empty input runs one
// empty block.
template <class BeforeBlock>
std::vector<float> Process(host::PluginInstance& p, const std::vector<float>& input, host::BlockPlan plan,
                           BeforeBlock&& before)
{
    if (plan.MaxFrames() > p.Options().maxBlock)
        throw std::invalid_argument("the block plan exceeds the instance's maximum block length");
    std::vector<float> out(input.size());
    std::size_t done = 0;
    std::size_t emptyRun = 0;
    for (std::uint64_t b = 0; done < input.size() || (input.empty() && b == 0); ++b)
    {
        const std::uint32_t n = plan.Next(input.size() - done);
        before(b);
        float* in = p.AudioIn(0);
        std::copy(input.begin() + done, input.begin() + done + n, in);
        p.Run(n);
        const float* o = p.AudioOut(0);
        std::copy(o, o + n, out.begin() + done);
        done += n;
        if (input.empty())
            break;
        emptyRun = n == 0 ? emptyRun + 1 : 0;
        if (emptyRun > 1000)
            throw std::invalid_argument("the block plan gives only empty blocks");
    }
    return out;
}

// Blocks of `block` frames, the last one shorter.
template <class BeforeBlock>
std::vector<float> Process(host::PluginInstance& p, const std::vector<float>& input, std::uint32_t block,
                           BeforeBlock&& before)
{
    return Process(p, input, host::BlockPlan::Fixed(block), std::forward<BeforeBlock>(before));
}

inline std::vector<float> Process(host::PluginInstance& p, const std::vector<float>& input, std::uint32_t block = 64)
{
    return Process(p, input, block, [](std::uint64_t) {});
}

struct StereoSignal
{
    std::vector<float> left, right;
    bool operator==(const StereoSignal&) const = default;
};

// Runs `left` and `right` through the first two audio inputs in blocks of
// `block` frames (the last one shorter) and returns the first two outputs;
// `before(b)` is called before block b. An input or output the instance has
// not connected is skipped (its output stays silent).
StereoSignal ProcessStereo(host::PluginInstance& p, const std::vector<float>& left, const std::vector<float>& right,
                           std::uint32_t block = 64, const std::function<void(std::uint64_t)>& before = {});

inline StereoSignal ProcessStereo(host::PluginInstance& p, const StereoSignal& in, std::uint32_t block,
                                  const std::function<void(std::uint64_t)>& before = {})
{
    return ProcessStereo(p, in.left, in.right, block, before);
}

// A mono instance (one audio input) runs `left`; a stereo one runs both and
// gives its left output followed by its right: one vector to compare across
// runs of either kind.
std::vector<float> ProcessMonoOrStereo(host::PluginInstance& p, const std::vector<float>& left,
                                       const std::vector<float>& right, std::uint32_t block,
                                       const std::function<void(std::uint64_t)>& before = {});

// Runs `blocks` blocks of `frames` frames of a quiet test signal on every
// connected audio input.
void RunBlocks(host::PluginInstance& p, int blocks, std::uint32_t frames);

// Runs empty blocks until the worker is idle and its responses are delivered.
void Settle(host::PluginInstance& p);

// Steady-state gain of the plug-in at one frequency: a 0.25 s sine after 0.5 s
// of settling, in blocks of 256, with the instance's controls as they are set.
double MeasureGain(host::PluginInstance& p, double frequencyHz, double amplitude = 0.1);

}  // namespace vorn::test
