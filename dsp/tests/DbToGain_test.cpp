#include "dsp/DbToGain.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// 10^(dB / 20) over the whole range plug-ins use: the gain reads back as the
// level within 0.00002 dB (float rounding of the exponent and of the result).
TEST(DbToGain, IsTenToTheTwentiethOfTheLevel)
{
    for (float dB = -120.0f; dB <= 40.0f; dB += 0.25f)
        EXPECT_NEAR(20.0 * std::log10(static_cast<double>(vorn::DbToGain(dB))), dB, 2e-5) << dB;
    EXPECT_EQ(vorn::DbToGain(0.0f), 1.0f);
    EXPECT_NEAR(vorn::DbToGain(-6.0206f), 0.5f, 1e-6f);
}

TEST(DbToGain, FloorGivesExactSilence)
{
    EXPECT_EQ(vorn::DbToGainOrZero(vorn::kSilenceDb), 0.0f);
    EXPECT_EQ(vorn::DbToGainOrZero(-250.0f), 0.0f);
    EXPECT_GT(vorn::DbToGainOrZero(-199.9f), 0.0f);
    EXPECT_EQ(vorn::DbToGainOrZero(-96.0f, -96.0f), 0.0f);
    EXPECT_EQ(vorn::DbToGainOrZero(-95.0f, -96.0f), vorn::DbToGain(-95.0f));
    EXPECT_TRUE(std::isnan(vorn::DbToGainOrZero(NAN)));  // a NaN level is the caller's to catch
}

}  // namespace
