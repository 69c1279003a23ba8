// What the cabinet loader's host tests share beyond the reverbs' helpers:
// waiting for a reload to be asked for and settle, and the output once a
// loaded impulse has faded in.
#pragma once

#include <cstdint>
#include <vector>

#include "plugins/effects/convolution/tests/ConvolutionReverbHost.h"

namespace vorn::test {

// After a change that reloads: runs silent blocks until the load has been
// asked for (the fade and the hold-off after the last load come first), then
// until it settles; returns the load state.
inline float SettleNewLoad(host::PluginInstance& p)
{
    const auto asked = [&] { return p.GetWorker().Scheduled() + p.GetWorker().Refused(); };
    const std::uint64_t before = asked();
    for (int block = 0; block < 1000 && asked() == before && p.Control("load_state") != 3.0f; ++block)
        RunBlocks(p, 1, 64);
    return RunUntilSettled(p);
}

// The output to `input` once the load under way has settled (state 1
// expected) and the new impulse has faded in (0.1 s of silence first).
inline std::vector<float> LoadedOutput(host::PluginInstance& p, const std::vector<float>& input,
                                       std::uint32_t block = 64)
{
    EXPECT_EQ(SettleNewLoad(p), 1.0f);
    Process(p, std::vector<float>(4800 + 64, 0.0f), 64);
    return Process(p, input, block);
}

}  // namespace vorn::test
