/*
 * Drives an instance block by block with test signals and gathers what comes out. ProcessStereo
 * writes the inputs, calls Run and copies the outputs within each block, because the next block
 * reuses the same port buffers. ProcessMonoOrStereo and MeasureGain build on such loops, while
 * Settle alternates waiting for the worker with empty blocks.
 */
#include "testhost/kit/Run.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "testsupport/Signals.h"
#include "testsupport/SineFit.h"

namespace vorn::test {

void RunBlocks(host::PluginInstance& p, int blocks, std::uint32_t frames)
{
    // Static, so the sine goes on where the last call stopped, even for another instance. It
    // advances once per block, after the input loop, so that each input gets the same samples.
    static std::uint64_t phase = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
        {
            if (float* in = p.AudioIn(k))
                for (std::uint32_t i = 0; i < frames; ++i)
                    in[i] = 0.25f * std::sin(0.01f * static_cast<float>(phase + i));
        }
        phase += frames;
        p.Run(frames);
    }
}

void Settle(host::PluginInstance& p)
{
    for (int round = 0; round < 4; ++round)
    {
        // Waiting comes first so that finished work is there for the empty block to deliver; the
        // rounds repeat because a delivered response may schedule more work.
        p.GetWorker().WaitIdle();
        p.Run(0);
    }
}

StereoSignal ProcessStereo(host::PluginInstance& p, const std::vector<float>& left, const std::vector<float>& right,
                           std::uint32_t block, const std::function<void(std::uint64_t)>& before)
{
    if (right.size() != left.size())
        throw std::invalid_argument("ProcessStereo: the channels differ in length");
    StereoSignal out{std::vector<float>(left.size()), std::vector<float>(left.size())};
    std::uint64_t b = 0;
    for (std::size_t done = 0; done < left.size(); done += block, ++b)
    {
        // For 150 frames in blocks of 64 this gives 64, 64 and 22.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, left.size() - done));
        if (before)
            before(b);
        if (float* in = p.AudioIn(0))
            std::copy_n(left.begin() + done, n, in);
        if (float* in = p.AudioIn(1))
            std::copy_n(right.begin() + done, n, in);
        p.Run(n);
        if (const float* o = p.AudioOut(0))
            std::copy_n(o, n, out.left.begin() + done);
        if (const float* o = p.AudioOut(1))
            std::copy_n(o, n, out.right.begin() + done);
    }
    return out;
}

std::vector<float> ProcessMonoOrStereo(host::PluginInstance& p, const std::vector<float>& left,
                                       const std::vector<float>& right, std::uint32_t block,
                                       const std::function<void(std::uint64_t)>& before)
{
    if (p.AudioInputCount() == 1)
        return Process(p, left, block, [&](std::uint64_t b) {
            // Process calls its callback before each block, and calling an empty std::function
            // would throw.
            if (before)
                before(b);
        });
    StereoSignal both = ProcessStereo(p, left, right, block, before);
    both.left.insert(both.left.end(), both.right.begin(), both.right.end());
    return both.left;
}

double MeasureGain(host::PluginInstance& p, double frequencyHz, double amplitude)
{
    const double rate = p.Options().sampleRate;
    // At 48000 Hz this is 24000 frames to settle and 12000 to measure, 36000 in all.
    const auto settle = static_cast<std::size_t>(0.5 * rate);
    const auto measure = static_cast<std::size_t>(0.25 * rate);
    const std::vector<float> out = Process(p, Sine(frequencyHz, rate, settle + measure, amplitude), 256);
    return FittedSineGain(out, frequencyHz, rate, settle, amplitude);
}

}  // namespace vorn::test
