// One multi-echo tap against what a feedback delay line must do: the first
// echo exactly one delay after the input, each later one a delay further and
// scaled by the feedback, the pan splitting a stereo tap, lines that keep or
// lose their echoes as the settings move, and growth beyond the reservation.
#include "plugins/effects/delays/MultiEchoDelayUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vorn_multi_echo {
namespace {

using Mode = VornMultiEchoDelayUnit::Mode;

// Runs `input` through the unit in blocks of `block` and returns what it adds.
std::vector<float> Echoes(VornMultiEchoDelayUnit& unit, const std::vector<float>& input, std::uint32_t block = 64)
{
    std::vector<float> out(input.size(), 0.0f);
    for (std::size_t done = 0; done < input.size();)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, input.size() - done));
        unit.Run(n, input.data() + done, out.data() + done);
        done += n;
    }
    return out;
}

std::vector<float> Impulse(std::size_t frames, std::size_t at = 0)
{
    std::vector<float> x(frames, 0.0f);
    x[at] = 1.0f;
    return x;
}

TEST(MultiEchoDelayUnit, FirstEchoComesOneDelayAfterTheInput)
{
    struct Case
    {
        double rate;
        float delayMs;
        std::uint64_t samples;
        std::uint32_t block;
    };
    const Case cases[] = {
        {48000, 10.0f, 480, 64}, {44100, 10.0f, 441, 100},       {48000, 3000.0f, 144000, 4096},  {8000, 5.0f, 40, 1},
        {96000, 7.3f, 700, 333}, {48000, 1000.0f, 48000, 48000}, {192000, 2500.0f, 480000, 8192},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.delayMs << " ms, blocks of " << c.block);
        VornMultiEchoDelayUnit unit;
        unit.Prepare(c.rate, 1000.0f, 3000.0f);
        unit.Activate(Mode::Mono, c.delayMs, 100.0f, 0.0f, 0.0f);
        ASSERT_EQ(unit.Length(), c.samples);
        const std::vector<float> out = Echoes(unit, Impulse(2 * c.samples + 10, 3), c.block);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i == c.samples + 3 ? 1.0f : 0.0f) << "sample " << i;
    }
}

TEST(MultiEchoDelayUnit, FeedbackScalesEachRepeat)
{
    for (float feedback : {100.0f, 50.0f, 25.0f})
    {
        SCOPED_TRACE(feedback);
        VornMultiEchoDelayUnit unit;
        unit.Prepare(48000, 1000.0f, 3000.0f);
        unit.Activate(Mode::Mono, 10.0f, 80.0f, feedback, 0.0f);
        const std::vector<float> out = Echoes(unit, Impulse(5000));
        const double f = feedback / 100.0;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const bool echo = i > 0 && i % 480 == 0;
            const double want = echo ? 0.8 * std::pow(f, static_cast<double>(i / 480 - 1)) : 0.0;
            ASSERT_NEAR(out[i], want, 1e-6) << "sample " << i;
        }
    }
}

TEST(MultiEchoDelayUnit, PanTurnsDownTheOtherSide)
{
    struct Case
    {
        Mode mode;
        float pan;
        float level;
    };
    const Case cases[] = {
        {Mode::Left, 1.0f, 0.0f},     {Mode::Left, 0.5f, 0.3f},  {Mode::Left, -1.0f, 0.6f}, {Mode::Right, -1.0f, 0.0f},
        {Mode::Right, -0.25f, 0.45f}, {Mode::Right, 1.0f, 0.6f}, {Mode::Mono, 1.0f, 0.6f},  {Mode::Mono, -1.0f, 0.6f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << ", pan " << c.pan);
        VornMultiEchoDelayUnit unit;
        unit.Prepare(48000, 1000.0f, 3000.0f);
        unit.Activate(c.mode, 10.0f, 60.0f, 0.0f, c.pan);
        EXPECT_NEAR(unit.Level(), c.level, 1e-7);
        EXPECT_NEAR(Echoes(unit, Impulse(500))[480], c.level, 1e-7);
    }
}

// A level or feedback change keeps the echoes on their way; a delay of another
// length starts from silence, the old line's last echoes fading out over 10 ms
// (480 samples).
TEST(MultiEchoDelayUnit, OnlyANewLengthClearsTheLine)
{
    struct Case
    {
        const char* what;
        float delayMs, levelPercent, feedbackPercent;
        bool keepsEchoes;
    };
    const Case cases[] = {
        {"level", 10.0f, 20.0f, 100.0f, true},
        {"feedback", 10.0f, 100.0f, 50.0f, true},
        {"delay within the same sample", 10.01f, 100.0f, 100.0f, true},
        {"delay", 11.0f, 100.0f, 100.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        VornMultiEchoDelayUnit unit;
        unit.Prepare(48000, 1000.0f, 3000.0f);
        unit.Activate(Mode::Mono, 10.0f, 100.0f, 100.0f, 0.0f);
        Echoes(unit, Impulse(600));  // the impulse is in the line, 120 samples from its next echo
        unit.Activate(Mode::Mono, c.delayMs, c.levelPercent, c.feedbackPercent, 0.0f);
        const std::vector<float> out = Echoes(unit, std::vector<float>(2000, 0.0f));
        float peak = 0.0f;
        for (std::size_t i = c.keepsEchoes ? 0 : 480; i < out.size(); ++i)
            peak = std::max(peak, std::fabs(out[i]));
        EXPECT_EQ(peak, c.keepsEchoes ? 1.0f : 0.0f);
        if (c.keepsEchoes)
            EXPECT_EQ(out[360], 1.0f);
        else
        {
            // The echo due 360 samples after the change, three quarters into the fade.
            EXPECT_GT(out[360], 0.0f);
            EXPECT_LT(out[360], 0.25f);
        }
    }
}

// A new length while the line takes in a steady signal: the old line's echoes
// fade out and the new line's input fades in over 10 ms, so the echoes move
// from one line to the other without a step (unfaded, the new line's first
// echo would jump from 0 to 1); the new line then echoes the input in full.
TEST(MultiEchoDelayUnit, ANewLengthMidSoundMovesWithoutAStep)
{
    VornMultiEchoDelayUnit unit;
    unit.Prepare(48000, 1000.0f, 3000.0f);
    unit.Activate(Mode::Mono, 10.0f, 100.0f, 0.0f, 0.0f);
    const std::vector<float> ones(1000, 1.0f);
    EXPECT_EQ(Echoes(unit, ones)[999], 1.0f);
    unit.Activate(Mode::Mono, 5.0f, 100.0f, 0.0f, 0.0f);
    const std::vector<float> out = Echoes(unit, std::vector<float>(2000, 1.0f));
    float largestStep = std::fabs(out[0] - 1.0f);
    for (std::size_t i = 1; i < out.size(); ++i)
        largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
    EXPECT_LT(largestStep, 0.01f);
    for (std::size_t i = 240 + 480; i < out.size(); ++i)
        ASSERT_EQ(out[i], 1.0f) << "sample " << i;
}

// A level or feedback moved while a steady signal circulates: the echoes reach
// their new size without a step one delay later (unglided, each case steps by
// at least 0.8), and settle at level / (1 - feedback).
TEST(MultiEchoDelayUnit, LevelAndFeedbackMovesGlide)
{
    struct Case
    {
        const char* what;
        float levelFrom, feedbackFrom, levelTo, feedbackTo;
    };
    const Case cases[] = {
        {"level down", 100.0f, 0.0f, 0.0f, 0.0f},
        {"level up", 20.0f, 0.0f, 100.0f, 0.0f},
        {"feedback down", 100.0f, 50.0f, 100.0f, 0.0f},
        {"feedback up", 50.0f, 0.0f, 50.0f, 50.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        VornMultiEchoDelayUnit unit;
        unit.Prepare(48000, 1000.0f, 3000.0f);
        unit.Activate(Mode::Mono, 10.0f, c.levelFrom, c.feedbackFrom, 0.0f);
        const std::vector<float> before = Echoes(unit, std::vector<float>(20000, 1.0f));
        unit.Activate(Mode::Mono, 10.0f, c.levelTo, c.feedbackTo, 0.0f);
        const std::vector<float> out = Echoes(unit, std::vector<float>(20000, 1.0f));
        float largestStep = std::fabs(out[0] - before.back());
        for (std::size_t i = 1; i < out.size(); ++i)
            largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
        EXPECT_LT(largestStep, 0.01f);
        EXPECT_NEAR(out.back(), 0.01f * c.levelTo / (1.0f - 0.01f * c.feedbackTo), 1e-4f);
    }
}

// A tap turned down to nothing plays out what its line still holds, then costs
// nothing; turned up again in a pause it echoes on time at once (over a
// sounding input the level would glide, as above).
TEST(MultiEchoDelayUnit, ATapTurnedDownPlaysOutItsLine)
{
    VornMultiEchoDelayUnit unit;
    unit.Prepare(48000, 1000.0f, 3000.0f);
    unit.Activate(Mode::Mono, 10.0f, 100.0f, 0.0f, 0.0f);
    Echoes(unit, Impulse(100));
    unit.Activate(Mode::Mono, 10.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_FALSE(unit.Silent());
    std::vector<float> out = Echoes(unit, std::vector<float>(500, 1.0f));
    EXPECT_EQ(out[380], 1.0f);
    EXPECT_TRUE(unit.Silent());
    Echoes(unit, std::vector<float>(100, 0.0f));
    unit.Activate(Mode::Mono, 10.0f, 50.0f, 0.0f, 0.0f);
    out = Echoes(unit, Impulse(1000, 7));
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i == 487 ? 0.5f : 0.0f) << "sample " << i;
}

TEST(MultiEchoDelayUnit, ALongDelayGrowsTheLineOnceToTheLongest)
{
    VornMultiEchoDelayUnit unit;
    unit.Prepare(48000, 1000.0f, 3000.0f);
    EXPECT_EQ(unit.Capacity(), 48000u);
    unit.Activate(Mode::Mono, 1000.0f, 100.0f, 0.0f, 0.0f);
    EXPECT_EQ(unit.Capacity(), 48000u);
    unit.Activate(Mode::Mono, 1500.0f, 100.0f, 0.0f, 0.0f);
    EXPECT_EQ(unit.Capacity(), 144000u);
    EXPECT_EQ(unit.Length(), 72000u);
    unit.Activate(Mode::Mono, 3000.0f, 100.0f, 0.0f, 0.0f);
    EXPECT_EQ(unit.Capacity(), 144000u);
    const std::vector<float> out = Echoes(unit, Impulse(150000), 8192);
    EXPECT_EQ(out[144000], 1.0f);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
#else
constexpr bool kSanitizerAllocator = false;
#endif

// A line that cannot grow keeps its delay and the echoes in it: nothing is
// thrown into the host.
TEST(MultiEchoDelayUnit, ALineThatCannotGrowKeepsItsDelayAndEchoes)
{
    if (kSanitizerAllocator)
        GTEST_SKIP() << "skipped: the sanitizer's allocator aborts on an impossible allocation instead of failing it";
    VornMultiEchoDelayUnit unit;
    // Growing makes room for 10^12 ms (192 TB), which no allocator grants.
    unit.Prepare(48000, 1000.0f, 1e12f);
    unit.Activate(Mode::Mono, 10.0f, 100.0f, 100.0f, 0.0f);
    Echoes(unit, Impulse(600));
    EXPECT_NO_THROW(unit.Activate(Mode::Mono, 2000.0f, 50.0f, 100.0f, 0.0f));
    EXPECT_EQ(unit.Length(), 480u);
    EXPECT_EQ(unit.Level(), 0.5f);
    const std::vector<float> out = Echoes(unit, std::vector<float>(1000, 0.0f));
    EXPECT_EQ(out[360], 1.0f);
    EXPECT_EQ(out[840], 1.0f);
}

TEST(MultiEchoDelayUnit, ClearSilencesTheLine)
{
    VornMultiEchoDelayUnit unit;
    unit.Prepare(48000, 1000.0f, 3000.0f);
    unit.Activate(Mode::Mono, 10.0f, 100.0f, 100.0f, 0.0f);
    Echoes(unit, Impulse(600));
    unit.Clear();
    for (float y : Echoes(unit, std::vector<float>(2000, 0.0f)))
        ASSERT_EQ(y, 0.0f);
    EXPECT_EQ(unit.Length(), 480u);
}

}  // namespace
}  // namespace vorn_multi_echo
