// The clip's editing operations against the numbers they are defined by:
// mix-down weights per speaker, width and ambisonic formulas, and a resampled
// sine that keeps its level and frequency.
#include "audiofile/AudioData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vorn {
namespace {

// Sample i of channel c is (c + 1) * 0.01 + i * 0.001, so channel 1 holds 0.025 at frame 5. At any
// one frame the channels differ, which makes a swapped or wrongly weighted channel visible.
AudioData Ramp(std::size_t channels, std::size_t frames, std::uint32_t mask = 0)
{
    AudioData clip(48000, channels, frames);
    for (std::size_t c = 0; c < channels; ++c)
    {
        for (std::size_t i = 0; i < frames; ++i)
            clip.Channel(c)[i] = static_cast<float>(c + 1) * 0.01f + static_cast<float>(i) * 0.001f;
    }
    clip.SetChannelMask(mask);
    return clip;
}

// The index counts set bits from the lowest one. Mask 0x107 has bits 0, 1, 2 and 8 set, so index 3
// gives 0x100. An index past the last usable bit throws, as index 2 does with mask 0x3.
TEST(AudioData, GetChannelWalksTheMaskBitsUpwards)
{
    struct Row
    {
        std::size_t index;
        std::uint32_t mask;
        std::uint32_t bit;  // 0: throws
    };
    const Row rows[] = {
        {0, 0x3, 0x1},
        {1, 0x3, 0x2},
        {2, 0x3, 0},
        {2, 0x107, 0x4},
        {3, 0x107, 0x100},
        {0, 0x0, 0},
        // Bits above the 18 speaker positions take no part.
        {1, 0x40001, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "index " << row.index << " mask 0x" << std::hex << row.mask);
        if (row.bit == 0)
        {
            try
            {
                GetChannel(row.index, static_cast<ChannelMask>(row.mask));
                ADD_FAILURE() << "no exception";
            }
            catch (const std::logic_error& e)
            {
                EXPECT_STREQ(e.what(), "Channel mask does not match number of channels.");
            }
        }
        else
        {
            EXPECT_EQ(GetChannel(row.index, static_cast<ChannelMask>(row.mask)), row.bit);
        }
    }
}

TEST(AudioData, FiveOneMixesDownByTheSpeakerWeights)
{
    // The mask has six bits for six channels, so each channel gets the weight of its own speaker.
    AudioData clip = Ramp(6, 50, 0x3F);  // FL FR FC LFE BL BR
    const AudioData before = clip;
    clip.ConvertToMono();
    ASSERT_EQ(clip.GetChannelCount(), 1u);
    // The mask is left as it was, although only one channel remains.
    EXPECT_EQ(clip.GetChannelMask(), 0x3Fu);
    for (std::size_t i = 0; i < 50; ++i)
    {
        const auto& c = before.Channels();
        // At frame 0 the channels hold 0.01 to 0.06, so the sum is 0.0212 for the front pair, 0.03
        // for the centre and 0.055 for the back pair, about 0.1062 in all. The fourth channel has
        // weight zero and must leave no trace.
        const double expected =
            0.70710677 * (c[0][i] + c[1][i]) + 1.0 * c[2][i] + 0.0 * c[3][i] + 0.5 * (c[4][i] + c[5][i]);
        EXPECT_NEAR(clip.Channel(0)[i], expected, 1e-6) << "frame " << i;
    }
}

TEST(AudioData, MixDownWithoutAUsableMaskAveragesAPair)
{
    struct Row
    {
        std::size_t channels;
        std::uint32_t mask;
        bool averaged;  // else channel 0 is kept
    };
    // Mask 0x1 names one speaker for two channels, so it is no more use than an empty one. At
    // frame 0 the averaged pair gives (0.01 + 0.02) / 2 = 0.015, while three channels without a
    // mask keep 0.01 from channel 0.
    const Row rows[] = {{2, 0x0, true}, {2, 0x1, true}, {3, 0x0, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.channels << " channels, mask " << row.mask);
        AudioData clip = Ramp(row.channels, 20, row.mask);
        const AudioData before = clip;
        clip.ConvertToMono();
        ASSERT_EQ(clip.GetChannelCount(), 1u);
        EXPECT_EQ(clip.GetChannelMask(), row.mask);
        for (std::size_t i = 0; i < 20; ++i)
        {
            const float expected =
                row.averaged ? 0.5f * (before.Channel(0)[i] + before.Channel(1)[i]) : before.Channel(0)[i];
            EXPECT_FLOAT_EQ(clip.Channel(0)[i], expected);
        }
    }
}

TEST(AudioData, StereoWidthMixesThePair)
{
    struct Row
    {
        float width, a, b;  // L' = a L + b R, R' = b L + a R
    };
    // The rows follow a = (1 + width) / 2 and b = (1 - width) / 2. Width 1 leaves the pair alone,
    // 0 gives both sides the same mix and -1 swaps them. At width 0.5, frame 0 turns 0.01 and 0.02
    // into 0.0125 and 0.0175.
    const Row rows[] = {{0.5f, 0.75f, 0.25f}, {1.0f, 1.0f, 0.0f}, {0.0f, 0.5f, 0.5f}, {-1.0f, 0.0f, 1.0f}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "width " << row.width);
        AudioData clip = Ramp(2, 10, 0x3);
        const AudioData before = clip;
        clip.SetStereoWidth(row.width);
        EXPECT_EQ(clip.GetChannelMask(), 0x3u);
        for (std::size_t i = 0; i < 10; ++i)
        {
            // Both inputs come from the copy, because the clip has been changed in place and each
            // output needs both old values.
            const float l = before.Channel(0)[i], r = before.Channel(1)[i];
            EXPECT_FLOAT_EQ(clip.Channel(0)[i], row.a * l + row.b * r);
            EXPECT_FLOAT_EQ(clip.Channel(1)[i], row.b * l + row.a * r);
        }
    }
}

TEST(AudioData, MonoToStereoCopiesTheChannel)
{
    // The clip starts with mask 0, so the 0x3 checked below is set by the conversion.
    AudioData clip = Ramp(1, 30);
    clip.MonoToStereo();
    ASSERT_EQ(clip.GetChannelCount(), 2u);
    EXPECT_EQ(clip.Channel(1), clip.Channel(0));
    EXPECT_EQ(clip.GetChannelMask(), 0x3u);
}

TEST(AudioData, InsertingAndErasingFramesAreInverse)
{
    AudioData clip = Ramp(2, 100);
    const AudioData original = clip;
    clip.InsertZeroes(0, 10);
    ASSERT_EQ(clip.GetFrameCount(), 110u);
    for (std::size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ(clip.Channel(c).size(), 110u);
        for (std::size_t i = 0; i < 10; ++i)
            EXPECT_EQ(clip.Channel(c)[i], 0.0f);
        // The first original sample must sit right behind the ten zeros.
        EXPECT_EQ(clip.Channel(c)[10], original.Channel(c)[0]);
    }
    clip.Erase(0, 10);
    EXPECT_EQ(clip.GetFrameCount(), 100u);
    EXPECT_EQ(clip.Channels(), original.Channels());

    // Both calls must change nothing. Erase takes a start and an end, so (5, 5) is an empty range;
    // read as a count, the second number would remove five frames. InsertZeroes takes a position
    // and a count.
    clip.Erase(5, 5);
    clip.InsertZeroes(7, 0);
    EXPECT_EQ(clip.GetFrameCount(), 100u);
    EXPECT_EQ(clip.Channels(), original.Channels());
}

TEST(AudioData, AddingALongerClipExtendsWithZeros)
{
    AudioData a = Ramp(2, 10);
    const AudioData b = Ramp(2, 15);
    const AudioData before = a;
    a += b;
    ASSERT_EQ(a.GetFrameCount(), 15u);
    for (std::size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ(a.Channel(c).size(), 15u);
        // Past its old end the shorter clip counts as silence: frame 5 of channel 0 is 0.015 +
        // 0.015 = 0.03, frame 12 is 0 + 0.022.
        for (std::size_t i = 0; i < 15; ++i)
            EXPECT_FLOAT_EQ(a.Channel(c)[i], (i < 10 ? before.Channel(c)[i] : 0.0f) + b.Channel(c)[i]);
    }
}

TEST(AudioData, AmbisonicMicrophoneDecodesWxy)
{
    AudioData clip = Ramp(4, 20);
    const auto front = clip.AmbisonicDownmixChannel({0.0, 0.0, 0.5});
    const auto side = clip.AmbisonicDownmixChannel({90.0, 0.0, 0.5});
    for (std::size_t i = 0; i < 20; ++i)
    {
        const double w = clip.Channel(0)[i], x = clip.Channel(1)[i], y = clip.Channel(2)[i];
        EXPECT_NEAR(front[i], 0.70710678 * w - 0.5 * x, 1e-7);
        EXPECT_NEAR(side[i], 0.70710678 * w - 0.5 * y, 1e-7);
    }
    // Replaces the four channels by one for each microphone, in list order, so `front` and `side`
    // had to be computed first. The second microphone is the one of `side`, hence the exact
    // comparison with channel 1.
    clip.AmbisonicDownmix({{-90.0, 0.0, 0.5}, {90.0, 0.0, 0.5}});
    ASSERT_EQ(clip.GetChannelCount(), 2u);
    EXPECT_EQ(clip.Channel(1), side);
    EXPECT_THROW(Ramp(2, 5).AmbisonicDownmixChannel({}), std::logic_error);
}

TEST(AudioData, ResamplingToTheSameRateCopiesExactly)
{
    AudioData clip = Ramp(2, 1000);
    const AudioData before = clip;
    clip.Resample(48000.0);
    // Compared without a tolerance: samples that went through a filter would differ by rounding at
    // least.
    EXPECT_EQ(clip.Channels(), before.Channels());
    EXPECT_EQ(clip.GetSampleRate(), 48000u);
}

// Least-squares fit of a sine of known frequency: amplitude and the rms of what is left.
struct SineFit
{
    double amplitude, residualRms;
};

// Fits a sin + b cos to the frames from `from` up to but not including `to`. The frequency is
// fixed, so noise, distortion and a wrong pitch all end up in the residual. The range must cover
// enough of a period for the two curves to be told apart, or the determinant nears zero.
SineFit FitSine(const std::vector<float>& x, double frequency, double rate, std::size_t from, std::size_t to)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        const double s = std::sin(phase), c = std::cos(phase);
        ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
    }
    // The two normal equations solved by Cramer's rule.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double residual = 0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        const double e = x[i] - (a * std::sin(phase) + b * std::cos(phase));
        residual += e * e;
    }
    // The hypotenuse of a and b does not depend on the phase, so a delay in the signal does not
    // count as a change of level.
    return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(to - from))};
}

TEST(AudioData, ResampledSineKeepsItsLevelAndFrequency)
{
    AudioData clip(44100, 1, 44100);
    for (std::size_t i = 0; i < 44100; ++i)
        clip.Channel(0)[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 44100.0));
    clip.SetChannelMask(0x4);
    clip.Resample(48000.0);

    EXPECT_EQ(clip.GetSampleRate(), 48000u);
    EXPECT_EQ(clip.GetFrameCount(), clip.Channel(0).size());
    // One second of sound should stay one second; the tolerance leaves room for frames gained or
    // lost at the ends.
    EXPECT_NEAR(static_cast<double>(clip.GetFrameCount()), 48000.0, 100.0);
    EXPECT_EQ(clip.GetChannelMask(), 0x4u);
    // Away from the ends, where the converter's filter sees the whole signal.
    const SineFit fit = FitSine(clip.Channel(0), 1000.0, 48000.0, 2000, 46000);
    // A tenth of a decibel is about 1.2 percent, so the amplitude may lie between roughly 0.494
    // and 0.506.
    EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.1);
    // A frequency off by 0.5 Hz would leave a residual of about 0.4 here.
    EXPECT_LT(fit.residualRms, 1e-3);
}

TEST(AudioData, EmptyClipResamplesToAnEmptyClip)
{
    AudioData clip(44100, 2, 0);
    clip.Resample(48000.0);
    // The new rate must be taken over even though there is no sample to convert.
    EXPECT_EQ(clip.GetSampleRate(), 48000u);
    EXPECT_EQ(clip.GetFrameCount(), 0u);
    EXPECT_EQ(clip.GetChannelCount(), 2u);
}

TEST(AudioData, ImpossibleRatesFailWithTheConverterMessage)
{
    // NaN needs its own case, since every ordered comparison with it is false and a plain range
    // check can let it through. The last rate asks for a thousandfold increase over the clip's
    // 48000 Hz.
    for (double rate : {0.0, -44100.0, std::nan(""), 48000.0 * 1000.0})
    {
        AudioData clip = Ramp(1, 100);
        try
        {
            clip.Resample(rate);
            ADD_FAILURE() << "rate " << rate << " accepted";
        }
        catch (const std::runtime_error& e)
        {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix and leaves the rest of the message free.
            EXPECT_EQ(std::string(e.what()).rfind("Sample rate conversion failed.", 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace vorn
