#include "testhost/kit/Run.h"

#include <cmath>

#include "testsupport/Signals.h"
#include "testsupport/SineFit.h"

namespace vorn::test {

void RunBlocks(host::PluginInstance& p, int blocks, std::uint32_t frames)
{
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
        p.GetWorker().WaitIdle();
        p.Run(0);
    }
}

double MeasureGain(host::PluginInstance& p, double frequencyHz, double amplitude)
{
    const double rate = p.Options().sampleRate;
    const auto settle = static_cast<std::size_t>(0.5 * rate);
    const auto measure = static_cast<std::size_t>(0.25 * rate);
    const std::vector<float> out = Process(p, Sine(frequencyHz, rate, settle + measure, amplitude), 256);
    return FittedSineGain(out, frequencyHz, rate, settle, amplitude);
}

}  // namespace vorn::test
