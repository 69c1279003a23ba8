// The WAV writer's file layout byte by byte, its normalising scale, and
// round trips through our reader and through the test host's WAV code.
#include "audiofile/WavWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "audiofile/WavReader.h"
#include "audiofile/tests/TestFiles.h"
#include "framework/util/tests/ScratchFolder.h"
#include "testhost/WavFile.h"

namespace vorn {
namespace {

// Reads a little-endian field; the caller must make sure that four bytes are there from `at` on.
// The top byte is cast before the shift because a byte promotes to int, where 0x80 << 24 would
// reach the sign bit.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The same arguments give the same clip, since the state starts from a fixed value; it runs on
// from channel to channel, so the channels differ. The top 24 bits of the state times 2^-23 lie in
// [0, 2), and taking 1 away gives [-1, 1) before scaling.
AudioData Noise(std::size_t channels, std::size_t frames, std::size_t rate, float scale = 1.0f)
{
    AudioData clip(rate, channels, frames);
    std::uint32_t state = 12345;
    for (auto& channel : clip.Channels())
    {
        for (float& x : channel)
        {
            state = state * 1664525u + 1013904223u;
            x = scale * (static_cast<float>(state >> 8) * 0x1p-23f - 1.0f);
        }
    }
    return clip;
}

class WavWriterTest : public testing::Test
{
protected:
    std::filesystem::path Path(const char* name = "out.wav") const { return folder_.Path() / name; }
    test::ScratchFolder folder_;
};

TEST_F(WavWriterTest, StereoClipHasTheExtensibleFloatLayout)
{
    WavWriter writer;
    writer.Open(Path().string());
    writer.Write(Noise(2, 1000, 48000), false);
    writer.Close();
    ASSERT_FALSE(writer.Failed());

    const auto b = test::ReadBytes(Path());
    // The header is 68 bytes: 12 for RIFF and WAVE, 8 + 40 for the format chunk, 8 for the data
    // chunk's id and size. Then come 1000 frames of 2 floats, 8000 bytes. The RIFF size leaves out
    // the file's first 8 bytes: 8068 - 8 = 8060.
    ASSERT_EQ(b.size(), 68u + 8000u);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(U32At(b, 4), 8060u);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(U32At(b, 16), 40u);
    EXPECT_EQ(U16At(b, 20), 0xFFFEu);
    EXPECT_EQ(U16At(b, 22), 2u);
    EXPECT_EQ(U32At(b, 24), 48000u);
    EXPECT_EQ(U32At(b, 28), 384000u);
    EXPECT_EQ(U16At(b, 32), 8u);
    EXPECT_EQ(U16At(b, 34), 32u);
    EXPECT_EQ(U16At(b, 36), 22u);
    EXPECT_EQ(U16At(b, 38), 0u);
    EXPECT_EQ(U32At(b, 40), 0u);
    // The first three groups are stored little-endian (0x0010 as 10 00), the last two in text
    // order (80 00).
    const std::uint8_t floatGuid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    EXPECT_EQ(std::memcmp(b.data() + 44, floatGuid, 16), 0);
    EXPECT_EQ(std::memcmp(b.data() + 60, "data", 4), 0);
    EXPECT_EQ(U32At(b, 64), 8000u);
}

TEST_F(WavWriterTest, NormalisingScalesThePeakToOneHalf)
{
    std::vector<float> samples = {0.1f, -0.25f, 0.2f, 0.0f};
    WavWriter writer;
    writer.Open(Path().string());
    // The largest magnitude is 0.25, from a negative sample, so the scale is 0.5 / 0.25 = 2.
    writer.Write(22050u, samples, true);
    writer.Close();
    const AudioData clip = WavReader::Load(Path());
    EXPECT_EQ(clip.GetSampleRate(), 22050u);
    EXPECT_EQ(clip.Channel(0), (std::vector<float>{0.2f, -0.5f, 0.4f, 0.0f}));

    // Silence stays silent, however large the scale.
    WavWriter silent;
    silent.Open(Path("silent.wav").string());
    silent.Write(48000u, std::vector<float>(10, 0.0f), true);
    silent.Close();
    // For a peak of 0, 0.5 / peak is infinite, and infinity times 0 is NaN, which would fail this
    // comparison.
    EXPECT_EQ(WavReader::Load(Path("silent.wav")).Channel(0), std::vector<float>(10, 0.0f));
}

TEST_F(WavWriterTest, ChangingTheChannelCountThrowsAndWritesNothing)
{
    const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    const float* two[2] = {a, b};
    const float* one[1] = {a};
    WavWriter writer;
    // The Write overload below takes pointers and a scale but no rate, so the rate is set here.
    writer.SetSampleRate(44100);
    writer.Open(Path().string());
    writer.Write(3, 2, two, 0.5f);
    try
    {
        writer.Write(3, 1, one, 1.0f);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Number of channels changed.");
    }
    // The refused call leaves the writer usable: this block follows straight after the first.
    writer.Write(3, 2, two, 1.0f);
    writer.Close();
    writer.Close();  // does nothing

    const AudioData clip = WavReader::Load(Path());
    EXPECT_EQ(clip.GetSampleRate(), 44100u);
    EXPECT_EQ(clip.Channel(0), (std::vector<float>{0.5f, 1.0f, 1.5f, 1, 2, 3}));
    EXPECT_EQ(clip.Channel(1), (std::vector<float>{2.0f, 2.5f, 3.0f, 4, 5, 6}));
}

TEST_F(WavWriterTest, OpeningAnImpossiblePathThrows)
{
    WavWriter writer;
    // Nothing creates the folder in between, so no file can be made under it.
    const std::string path = (folder_.Path() / "missing" / "out.wav").string();
    try
    {
        writer.Open(path);
        ADD_FAILURE() << "opened";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ(std::string(e.what()), "Can't open file " + path);
    }
}

TEST_F(WavWriterTest, ClipsRoundTripBitExactThroughBothReaders)
{
    for (std::size_t channels = 1; channels <= 8; ++channels)
    {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        // A scale of 1.5 takes samples beyond full scale, so clamping in the writer or in either
        // reader would fail the comparisons.
        const AudioData clip = Noise(channels, 5003, 96000, 1.5f);
        {
            WavWriter writer;
            writer.Open(Path().string());
            writer.Write(clip, false);
        }  // closed by the destructor
        const AudioData back = WavReader::Load(Path());
        EXPECT_EQ(back.GetSampleRate(), 96000u);
        EXPECT_EQ(back.GetChannelMask(), 0u);
        EXPECT_EQ(back.GetFrameCount(), 5003u);
        EXPECT_EQ(back.Channels(), clip.Channels());
        EXPECT_EQ(host::ReadWav(Path().string()).channels, clip.Channels());
    }
}

}  // namespace
}  // namespace vorn
