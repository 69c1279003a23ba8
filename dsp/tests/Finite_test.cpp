/*
 * Checks the guards that stop NaN and infinity from passing through a block of samples. One
 * function only reports whether a block is finite, and another also zeroes the whole block when it
 * is not. The third wraps a processing callback: it tests the input before the callback and the
 * output after it, and on either failure silences the output and calls a second callback to clear
 * state.
 */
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
        // First, inner and last position, so a scan that stops short is caught.
        for (std::uint32_t at : {0u, 7u, 63u})
        {
            std::vector<float> x(64, 0.5f);
            x[at] = b;
            // Has to come before the next call, which overwrites the bad sample.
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
    // An empty block counts as finite, and the null pointer must not be read.
    EXPECT_TRUE(vorn::AllFinite(nullptr, 0));
}

}  // namespace

namespace {

// A block's three outcomes, in place and not: processed; input not finite
// (skipped, silent, cleared); output not finite (silent, cleared).
TEST(Finite, ProcessOrRecoverSilencesAndClearsOnlyWhatWentWrong)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both flags are true only for the overflow, which cannot be seen until the processing has
    // run.
    struct Case
    {
        const char* name;
        float input;
        float processedOutput;
        bool processed, silenced;
    } cases[] = {
        {"finite", 0.5f, 0.25f, true, false},
        {"NaN input", nan, 0.25f, false, true},
        {"infinite input", -std::numeric_limits<float>::infinity(), 0.25f, false, true},
        {"output overflowed", 0.5f, std::numeric_limits<float>::infinity(), true, true},
    };
    for (const Case& c : cases)
    {
        for (bool inPlace : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.name << (inPlace ? ", in place" : ""));
            // The -1 is neither silence nor an expected output, so samples left unwritten fail the
            // check.
            std::vector<float> in(32, 0.5f), separate(32, -1.0f);
            in[5] = c.input;
            float* out = inPlace ? in.data() : separate.data();
            int processed = 0, cleared = 0;
            const bool silenced = vorn::ProcessOrRecover(
                in.data(), out, 32,
                [&] {
                    // In place, this overwrites in[5], so the input has to be tested before the
                    // callback runs.
                    ++processed;
                    for (int i = 0; i < 32; ++i)
                        out[i] = c.processedOutput;
                },
                [&] { ++cleared; });
            EXPECT_EQ(silenced, c.silenced);
            EXPECT_EQ(processed, c.processed ? 1 : 0);
            EXPECT_EQ(cleared, c.silenced ? 1 : 0);
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ(out[i], c.silenced ? 0.0f : c.processedOutput) << i;
        }
    }
}

}  // namespace
