// The input trigger: which frame triggers at which level, and how long the
// signal counts as present afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plugins/recording/looper/InputTrigger.h"

namespace vorn::looper::test {
namespace {

// One block that is silent except for the sample at one frame, with the trigger state expected
// after it.
struct TriggerCase
{
    const char* what;
    float left;
    float right;  // NaN: one channel
    std::uint64_t frames;
    std::uint64_t at;  // the frame holding the sample (others are silent)
    bool triggers;
    // The whole block is taken off the hold wherever the trigger fell: 4800 - 256 = 4544 for index
    // 0 and index 100 alike.
    std::uint64_t holdAfter;  // at 48 kHz, hold 4800
};

TEST(InputTrigger, TriggersOnTheFirstFrameStrictlyOverTheLevel)
{
    const float nan = std::nanf("");
    // Rounding may put the square of this root on either side of the threshold, so the table
    // derives its expectation from the same product.
    const float exactly = std::sqrt(0.0031622776f);
    const TriggerCase cases[] = {
        {"mono 0.0563 is over -25 dB", 0.0563f, nan, 256, 0, true, 4800 - 256},
        {"mono 0.0562 is under", 0.0562f, nan, 256, 0, false, 0},
        {"a frame at the threshold power does not trigger", exactly, nan, 256, 3, exactly * exactly > 0.0031622776f,
         exactly * exactly > 0.0031622776f ? 4544 : 0},
        {"stereo 0.04 on both channels (power 0.0032) triggers", 0.04f, 0.04f, 256, 7, true, 4544},
        {"stereo 0.04 on one channel alone does not", 0.04f, 0.0f, 256, 7, false, 0},
        {"index 100 restarts the hold like index 0", 0.5f, nan, 256, 100, true, 4544},
        {"a block as long as the hold leaves none", 0.5f, nan, 4800, 10, true, 0},
        {"a NaN never triggers", nan, nan, 256, 5, false, 0},
    };
    for (const TriggerCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new trigger for each case, so no hold carries over and a block that does not trigger
        // must leave 0.
        InputTrigger trigger;
        trigger.Init(48000);
        std::vector<float> left(c.frames, 0.0f), right(c.frames, 0.0f);
        left[c.at] = c.left;
        // A NaN on the right selects mono by passing a null right channel; a NaN on the left is
        // the sample under test.
        const bool stereo = !std::isnan(c.right);
        if (stereo)
            right[c.at] = c.right;
        trigger.Run(left.data(), stereo ? right.data() : nullptr, c.frames);
        EXPECT_EQ(trigger.triggered, c.triggers);
        if (c.triggers)
        {
            EXPECT_EQ(trigger.triggerIndex, c.at);
        }
        EXPECT_EQ(trigger.holdCount, c.holdAfter);
    }
}

TEST(InputTrigger, HoldRunsOutOverSilentBlocksWithoutGoingBelowZero)
{
    InputTrigger trigger;
    trigger.Init(48000);
    EXPECT_EQ(trigger.holdSamples, 4800u);
    std::vector<float> block(256, 0.0f);
    block[0] = 1.0f;
    trigger.Run(block.data(), nullptr, 256);
    EXPECT_EQ(trigger.holdCount, 4544u);
    block[0] = 0.0f;
    std::uint64_t silent = 0;
    // 17 silent blocks bring 4544 down to 192, and the 18th is longer than what is left, so the
    // count must stop at 0.
    while (trigger.holdCount != 0)
    {
        trigger.Run(block.data(), nullptr, 256);
        silent += 256;
        EXPECT_FALSE(trigger.triggered);
    }
    EXPECT_EQ(silent, 4608u) << "4544 frames, rounded up to whole blocks";
    // An empty block must leave a spent hold at 0.
    trigger.Run(block.data(), nullptr, 0);
    EXPECT_EQ(trigger.holdCount, 0u);

    // The hold is a tenth of a second, so its sample count follows the rate.
    InputTrigger at441;
    at441.Init(44100);
    EXPECT_EQ(at441.holdSamples, 4410u);
}

TEST(InputTrigger, ThresholdInDecibelsOfPower)
{
    InputTrigger trigger;
    // Setting -25 dB must give exactly the threshold a new trigger starts with. The scale is
    // power, 10^(dB / 10), so -60 dB is 1e-6.
    trigger.ThresholdDb(-25.0f);
    EXPECT_EQ(trigger.thresholdPower, 0.0031622776f) << "unchanged";
    trigger.ThresholdDb(-60.0f);
    EXPECT_FLOAT_EQ(trigger.thresholdPower, 1e-6f);
    // Sent after -60 so that a kept setting can be told from a return to the initial -25.
    trigger.ThresholdDb(std::nanf(""));
    EXPECT_EQ(trigger.thresholdDb, -60.0f) << "a NaN is ignored";
    trigger.ThresholdDb(0.0f);
    EXPECT_EQ(trigger.thresholdPower, 1.0f);
}

}  // namespace
}  // namespace vorn::looper::test
