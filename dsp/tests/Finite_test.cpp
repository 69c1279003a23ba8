#include "dsp/Finite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(Finite, SilencesOnlyBlocksHoldingANonFiniteSample)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const float b : bad)
    {
        for (std::uint32_t at : {0u, 7u, 63u})
        {
            std::vector<float> x(64, 0.5f);
            x[at] = b;
            EXPECT_FALSE(vorn::AllFinite(x.data(), 64));
            EXPECT_TRUE(vorn::SilenceIfNotFinite(x.data(), 64));
            for (float v : x)
                ASSERT_EQ(v, 0.0f);
        }
    }
    // The largest and smallest floats, subnormals and signed zeros are numbers.
    std::vector<float> ok = {std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::denorm_min(),
                             -0.0f,
                             0.0f,
                             1e-30f};
    EXPECT_TRUE(vorn::AllFinite(ok.data(), static_cast<std::uint32_t>(ok.size())));
    EXPECT_FALSE(vorn::SilenceIfNotFinite(ok.data(), static_cast<std::uint32_t>(ok.size())));
    EXPECT_EQ(ok[0], std::numeric_limits<float>::max());
    EXPECT_TRUE(vorn::AllFinite(nullptr, 0));
}

}  // namespace
