// WAV round trips in every format the host writes, and level measurement.
#include <gtest/gtest.h>

#include <cmath>

#include "testhost/WavFile.h"
#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

// Channel c gets a sine of c + 1 times the base frequency, so swapped channels would show. The
// factor 0.9 stays below full scale, which keeps clipping out of the round trip.
AudioData Ramp(std::size_t channels, std::size_t frames, double rate)
{
    AudioData a;
    a.sampleRate = rate;
    a.channels.assign(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            a.channels[c][i] = static_cast<float>(std::sin(0.001 * i * (c + 1)) * 0.9);
    return a;
}

TEST(WavFile, RoundTripsWithinEachFormatsResolution)
{
    TempDir dir;
    struct Case
    {
        SampleFormat format;
        // Largest error allowed per sample: one quantisation step for PCM, and 0 for float, which
        // must come back exactly.
        double step;
    };
    for (const Case c : {Case{SampleFormat::Float32, 0.0}, Case{SampleFormat::Pcm24, 1.0 / 8388608},
                         Case{SampleFormat::Pcm16, 1.0 / 32768}})
    {
        for (std::size_t channels : {1u, 2u})
        {
            // An odd frame count matters for mono 24-bit: 3001 frames of 3 bytes make 9003 bytes,
            // an odd size that RIFF pads to an even one.
            const AudioData in = Ramp(channels, 3001, 44100);
            const std::string path = dir.File("x.wav");
            WriteWav(path, in, c.format);
            const AudioData out = ReadWav(path);
            ASSERT_EQ(out.ChannelCount(), channels);
            ASSERT_EQ(out.Frames(), in.Frames());
            EXPECT_EQ(out.sampleRate, 44100);
            double worst = 0;
            for (std::size_t ch = 0; ch < channels; ++ch)
                for (std::size_t i = 0; i < in.Frames(); ++i)
                    worst = std::max(worst, std::fabs(double(out.channels[ch][i]) - in.channels[ch][i]));
            EXPECT_LE(worst, c.step) << "format " << static_cast<int>(c.format) << ", " << channels << " channel(s)";
        }
    }
}

TEST(WavFile, PcmClipsInsteadOfWrapping)
{
    TempDir dir;
    AudioData in;
    // Scaled by 32768, 1.5 is 49152, which would wrap in 16 bits to -16384 and read back as -0.5.
    // The sign and size checked below tell clipping from wrapping.
    in.channels = {{1.5f, -1.5f, 0.5f}};
    WriteWav(dir.File("c.wav"), in, SampleFormat::Pcm16);
    const AudioData out = ReadWav(dir.File("c.wav"));
    EXPECT_GT(out.channels[0][0], 0.99f);
    EXPECT_LT(out.channels[0][1], -0.99f);
}

TEST(WavFile, LevelsFindPeakRmsAndNonFiniteSamples)
{
    // The peak comes from the negative sample, so it must use absolute values. The squares are
    // 0.25 + 1 + 0.25 + 0 = 1.5 over four samples.
    const Levels l = Measure(std::vector<float>{0.5f, -1.0f, 0.5f, 0.0f});
    EXPECT_DOUBLE_EQ(l.peak, 1.0);
    EXPECT_DOUBLE_EQ(l.rms, std::sqrt(1.5 / 4));
    EXPECT_TRUE(l.finite);
    // Comparisons with NaN are false, so a peak search alone can miss it; NaN and infinity are
    // therefore checked separately.
    EXPECT_FALSE(Measure(std::vector<float>{0.1f, NAN}).finite);
    EXPECT_FALSE(Measure(std::vector<float>{INFINITY}).finite);
}

TEST(WavFile, MissingFileIsAnError)
{
    EXPECT_THROW(ReadWav("/no/such/file.wav"), std::runtime_error);
}

}  // namespace
}  // namespace vorn::host::test
