// The exactness fixtures themselves: each written file holds exactly the clip
// the fixture says it does (read back through the plug-ins' readers), and the
// reference pieces do what they promise.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "audiofile/FlacReader.h"
#include "audiofile/WavReader.h"
#include "plugins/effects/impulses/testing/ImpulseFixtures.h"

namespace vorn::test {
namespace {

class ImpulseFileFormats : public ::testing::TestWithParam<ImpulseFileCase>
{};

// Samples are compared for exact equality, with no tolerance: the fixture's clip is computed from
// the integers it wrote, so a reader that scales or rounds differently fails here.
TEST_P(ImpulseFileFormats, TheFileHoldsTheClipTheFixtureReturns)
{
    const ImpulseFileCase c = GetParam();
    const auto path = std::filesystem::temp_directory_path() / ("vorn-fixture-" + c.Name() + c.Extension());
    const AudioData held = WriteImpulseFile(path, c, TestImpulse(2, c.fileRate, 0.05, 7));
    // The std::string makes this a comparison of text; two char pointers would compare addresses.
    const AudioData read = c.Extension() == std::string(".flac") ? FlacReader::Load(path) : WavReader::Load(path);
    // Removed before the assertions, since a failing ASSERT leaves the test at once.
    std::filesystem::remove(path);
    ASSERT_EQ(read.GetSampleRate(), c.fileRate);
    ASSERT_EQ(read.GetChannelCount(), 2u);
    ASSERT_EQ(read.GetFrameCount(), held.GetFrameCount());
    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < read.GetFrameCount(); ++i)
            ASSERT_EQ(read.Channel(ch)[i], held.Channel(ch)[i]) << ch << " " << i;
}

// GoogleTest needs unique parameter names of letters, digits and underscores, which the encoding
// and rate joined by an underscore provide.
INSTANTIATE_TEST_SUITE_P(Every, ImpulseFileFormats, ::testing::ValuesIn(ExactnessCases()),
                         [](const auto& info) { return info.param.Name(); });

TEST(ImpulseFixtures, TestImpulsePeaksAtNineTenthsWithDifferentChannels)
{
    const auto h = TestImpulse(2, 48000, 0.2);
    ASSERT_EQ(h[0].size(), 9600u);
    float peak = 0.0f;
    for (const auto& channel : h)
        for (float x : channel)
            peak = std::max(peak, std::fabs(x));
    EXPECT_FLOAT_EQ(peak, 0.9f);
    EXPECT_NE(h[0], h[1]);
}

TEST(ImpulseFixtures, DirectConvolutionOfShortSequences)
{
    // y[1] = 0.5 * 2 + 0.25 * 1 = 1.25 and y[3] = 0.5 * -1 + 0.25 * 0 = -0.5. The tail value 0.25
    // * -1 falls past the input's length and is dropped. These are all exact binary fractions, so
    // plain equality holds.
    const auto y = ReferenceConvolution({1.0f, 2.0f, 0.0f, -1.0f}, {0.5f, 0.25f});
    EXPECT_EQ(y, (std::vector<double>{0.5, 1.25, 0.5, -0.5}));
}

TEST(ImpulseFixtures, EnergyNormalisationGivesTheLoudestChannelUnitNorm)
{
    AudioData clip(48000, 2, 3);
    clip.Channel(0) = {3.0f, 4.0f, 0.0f};  // norm 5
    clip.Channel(1) = {1.0f, 0.0f, 0.0f};
    // Every sample is multiplied by 2 / 5: 3 gives 1.2, 4 gives 1.6, and the quieter channel's 1
    // gives 0.4 rather than being normalised by its own norm.
    const AudioData n = EnergyNormalisedAtRate(clip, 48000, 2.0f);
    EXPECT_FLOAT_EQ(n.Channel(0)[0], 1.2f);
    EXPECT_FLOAT_EQ(n.Channel(0)[1], 1.6f);
    EXPECT_FLOAT_EQ(n.Channel(1)[0], 0.4f);
    // At another rate the length scales with it.
    AudioData slow(44100, 1, 4410);
    slow.Channel(0) = TestImpulse(1, 44100, 0.1)[0];
    const AudioData resampled = EnergyNormalisedAtRate(slow, 48000);
    EXPECT_EQ(resampled.GetSampleRate(), 48000u);
    // 4410 * 48000 / 44100 = 4800, with one frame allowed for rounding the length.
    EXPECT_NEAR(static_cast<double>(resampled.GetFrameCount()), 4800.0, 1.0);
}

TEST(ImpulseFixtures, RelativeDifferenceIsOverThePeak)
{
    // The largest difference is 0.5 and the largest expected magnitude is 2, taken from the
    // negative sample, hence 0.25.
    EXPECT_DOUBLE_EQ(LargestDifferenceRelativeToPeak({1.0f, -1.5f}, {1.0, -2.0}), 0.25);
}

}  // namespace
}  // namespace vorn::test
