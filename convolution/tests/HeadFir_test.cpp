// The audio thread's head FIR: every output is the dot product of the taps
// with its own window of history, summed in one order whatever the number of
// frames asked for at once (outputs are computed in pairs where they can be).
#include "convolution/HeadFir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using QmNumerics::Implementation::HeadFir;
using QmNumerics::Implementation::kHeadFirTapBlock;
using QmNumerics::Implementation::PaddedHeadTaps;

TEST(HeadFir, BlocksGiveBitForBitWhatSingleFramesGiveAndMatchTheSum)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (size_t d : {1u, 31u, 32u, 33u, 581u, 1162u})
    {
        std::vector<float> reversed(d);
        for (float& v : reversed)
            v = u(rng);
        const std::vector<float> taps = PaddedHeadTaps(reversed);
        ASSERT_EQ(taps.size() % kHeadFirTapBlock, 0u);
        for (size_t frames : {1u, 2u, 7u, 64u})
        {
            std::vector<float> history(taps.size() - 1 + frames);
            for (float& v : history)
                v = u(rng);
            std::vector<float> block(frames), single(frames);
            HeadFir(taps.data(), taps.size(), history.data(), frames, block.data());
            for (size_t j = 0; j < frames; ++j)
                HeadFir(taps.data(), taps.size(), history.data() + j, 1, &single[j]);
            EXPECT_EQ(block, single) << "D " << d << " frames " << frames;
            for (size_t j = 0; j < frames; ++j)
            {
                double sum = 0.0, magnitude = 0.0;
                for (size_t i = 0; i < taps.size(); ++i)
                {
                    sum += static_cast<double>(taps[i]) * static_cast<double>(history[j + i]);
                    magnitude += std::fabs(static_cast<double>(taps[i]) * static_cast<double>(history[j + i]));
                }
                EXPECT_NEAR(block[j], sum, 1e-6 * magnitude) << "D " << d << " frame " << j;
            }
        }
    }
}

TEST(HeadFir, NoTapsGiveZeros)
{
    std::vector<float> out(5, 1.0f);
    const std::vector<float> history(4, 1.0f);
    HeadFir(nullptr, 0, history.data(), 5, out.data());
    EXPECT_EQ(out, std::vector<float>(5, 0.0f));
}
