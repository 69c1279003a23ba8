// The WAV reader against sample values whose meaning is fixed by the format
// (full scale is -1.0, the largest code is one step below 1.0), files written
// byte by byte, and files written by the test host's independent WAV code.
#include "audiofile/WavReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audiofile/tests/TestFiles.h"
#include "framework/util/tests/ScratchFolder.h"
#include "testhost/WavFile.h"

namespace vorn {
namespace {

using test::ByteWriter;
using test::WavBytes;
using test::WavLayout;

class WavReaderTest : public testing::Test
{
protected:
    // Without a name, each call writes the same path again, so a test that loops must load one
    // file before it writes the next.
    std::filesystem::path Write(const WavLayout& layout, const char* name = "file.wav")
    {
        const auto path = folder_.Path() / name;
        test::WriteBytes(path, WavBytes(layout));
        return path;
    }
    test::ScratchFolder folder_;
};

TEST_F(WavReaderTest, SampleCodesReadAsFractionsOfFullScale)
{
    struct Row
    {
        const char* name;
        WavLayout layout;  // one channel, the samples below
        std::vector<float> expected;
    };
    auto pcm = [](std::uint16_t bits, std::vector<std::uint8_t> bytes) {
        return test::PcmLayout(1, bits, std::move(bytes));
    };
    // Only the tag changes here. In an extensible file the subformat GUID names the sample format,
    // so the layout passed in must already carry the GUID that fits its samples.
    auto extensible = [](WavLayout layout) {
        layout.tag = 0xFFFE;
        return layout;
    };
    // Integer codes are little-endian and divided by 2^(bits-1): 16-bit 00 80 is -32768, which
    // gives -1.0, FF 7F is 32767, and 32-bit 0x40000000 over 2^31 is 0.5. Float samples keep
    // values beyond full scale, such as -3.5, and doubles are rounded to float.
    const Row rows[] = {
        {"16-bit",
         pcm(16, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x01, 0x00}),
         {-1.0f, 32767.0f / 32768, 0.0f, 0x1p-15f}},
        {"24-bit",
         pcm(24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00}),
         {-1.0f, 8388607.0f / 8388608, 0x1p-23f}},
        {"32-bit", pcm(32, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}), {-1.0f, 0.5f}},
        {"float",
         test::FloatLayout(1, 32, ByteWriter().F32(0.25f).F32(-3.5f).F32(1e-30f).Data()),
         {0.25f, -3.5f, 1e-30f}},
        {"double",
         test::FloatLayout(1, 64, ByteWriter().F64(0.1).F64(-1.0 / 3).Data()),
         {0.1f, static_cast<float>(-1.0 / 3)}},
        {"extensible 24-bit", extensible(pcm(24, {0x00, 0x00, 0x80})), {-1.0f}},
        {"extensible float", extensible(test::FloatLayout(1, 32, ByteWriter().F32(0.75f).Data())), {0.75f}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const AudioData clip = WavReader::Load(Write(row.layout));
        ASSERT_EQ(clip.GetChannelCount(), 1u);
        EXPECT_EQ(clip.GetSampleRate(), 48000u);
        EXPECT_EQ(clip.GetChannelMask(), 0u);
        EXPECT_EQ(clip.GetFrameCount(), row.expected.size());
        EXPECT_EQ(clip.Channel(0), row.expected);
    }
}

TEST_F(WavReaderTest, ExtensibleFileKeepsItsChannelMask)
{
    std::vector<std::vector<std::int32_t>> samples(6);
    for (int c = 0; c < 6; ++c)
        samples[c] = {c * 1000, -c * 1000};
    WavLayout layout = test::PcmLayout(6, 24, test::Int24Samples(samples));
    layout.tag = 0xFFFE;
    layout.channelMask = 0x3F;
    const AudioData clip = WavReader::Load(Write(layout));
    EXPECT_EQ(clip.GetChannelMask(), 0x3Fu);
    ASSERT_EQ(clip.GetChannelCount(), 6u);
    // Channel c holds its own multiple of 1000 and then the negative of it, so swapped channels or
    // frames change the result; 2^-23 is the 24-bit step.
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(clip.Channel(c), (std::vector<float>{c * 1000 * 0x1p-23f, -c * 1000 * 0x1p-23f}));
}

TEST_F(WavReaderTest, ChunkWalkSkipsPadsAndStopsAtTheData)
{
    const auto samples = test::Int16Samples({{100, 200, 300}, {-100, -200, -300}});
    WavLayout layout = test::PcmLayout(2, 16, samples);
    // Odd-sized chunks before and after the format, each followed by its pad byte.
    layout.chunksBeforeFormat.push_back({"LIST", {1, 2, 3}, {}});
    // The size field says 5, but the next chunk starts 6 bytes after the start of this body, since
    // RIFF chunks begin at even offsets. A walk that skipped 5 would look for the data chunk's id
    // one byte too early.
    layout.chunksBeforeData.push_back({"junk", {9, 9, 9, 9, 9}, {}});
    // Never looked at: a second format chunk that would make the file 8-bit.
    layout.chunksAfterData.push_back(
        {"fmt ", test::ByteWriter().U16(1).U16(1).U32(8000).U32(8000).U16(1).U16(8).Data(), {}});
    const AudioData clip = WavReader::Load(Write(layout));
    ASSERT_EQ(clip.GetChannelCount(), 2u);
    EXPECT_EQ(clip.Channel(0), (std::vector<float>{100 * 0x1p-15f, 200 * 0x1p-15f, 300 * 0x1p-15f}));
    EXPECT_EQ(clip.Channel(1), (std::vector<float>{-100 * 0x1p-15f, -200 * 0x1p-15f, -300 * 0x1p-15f}));
}

TEST_F(WavReaderTest, DataLengthDecidesTheFrames)
{
    struct Row
    {
        const char* name;
        std::size_t dataBytes;
        std::optional<std::uint32_t> declared;
        std::size_t frames;
    };
    // A 16-bit stereo frame is 4 bytes, so 43 bytes make 10 frames with 3 left over. An oversized
    // length is limited by what the file holds, and then by whole frames: 29 bytes, with or
    // without a pad byte, give 7.
    const Row rows[] = {
        {"partial last frame dropped", 4 * 10 + 3, {}, 10},
        {"empty data", 0, {}, 0},
        {"size past the end cut to the file", 4 * 7, 0xFFFFFFFF, 7},
        {"size past the end, odd remainder", 4 * 7 + 1, 1000000, 7},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        WavLayout layout = test::PcmLayout(2, 16, std::vector<std::uint8_t>(row.dataBytes, 0x11));
        layout.dataSize = row.declared;
        const AudioData clip = WavReader::Load(Write(layout));
        ASSERT_EQ(clip.GetChannelCount(), 2u);
        EXPECT_EQ(clip.GetFrameCount(), row.frames);
        // The channel vectors themselves must match the count, or code that loops to GetFrameCount
        // would run past them.
        EXPECT_EQ(clip.Channel(0).size(), row.frames);
        EXPECT_EQ(clip.Channel(1).size(), row.frames);
    }
}

TEST_F(WavReaderTest, PaddedFramesAreWalkedByTheBlockAlign)
{
    // 16-bit stereo in 6-byte frames: two bytes of padding after each frame.
    const std::vector<std::uint8_t> data = {0x00, 0x40, 0x00, 0xC0, 0xAA, 0xAA, 0x00, 0x20, 0x00, 0xE0, 0xAA, 0xAA};
    WavLayout layout = test::PcmLayout(2, 16, data);
    // The samples take 4 bytes of each 6, so the second frame starts at byte 6, where 00 20 is
    // 0x2000 and 8192 / 32768 = 0.25. A step computed from channels and bits would start it at
    // byte 4 and read the AA padding as a sample.
    layout.blockAlign = 6;
    const AudioData clip = WavReader::Load(Write(layout));
    EXPECT_EQ(clip.Channel(0), (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(clip.Channel(1), (std::vector<float>{-0.5f, -0.25f}));
}

TEST_F(WavReaderTest, ReadsWhatTheTestHostWrites)
{
    host::AudioData audio;
    audio.sampleRate = 44100;
    // A 24-bit frame of three channels is 9 bytes, so 70001 frames make 630009 bytes, an odd data
    // length.
    audio.channels.assign(3, std::vector<float>(70001));
    for (std::size_t c = 0; c < 3; ++c)
    {
        for (std::size_t i = 0; i < audio.channels[c].size(); ++i)
            audio.channels[c][i] = static_cast<float>(0.9 * std::sin(0.001 * (c + 1) * static_cast<double>(i)));
    }
    for (auto format : {host::SampleFormat::Pcm16, host::SampleFormat::Pcm24, host::SampleFormat::Float32})
    {
        SCOPED_TRACE(static_cast<int>(format));
        const auto path = folder_.Path() / "host.wav";
        host::WriteWav(path.string(), audio, format);
        // The expected values are read back from the file, not taken from `audio`, because the 16-
        // and 24-bit formats round the samples on writing.
        const host::AudioData expected = host::ReadWav(path.string());
        const AudioData clip = WavReader::Load(path);
        EXPECT_EQ(clip.GetSampleRate(), 44100u);
        EXPECT_EQ(clip.GetFrameCount(), 70001u);
        EXPECT_EQ(clip.Channels(), expected.channels);
    }
}

TEST_F(WavReaderTest, FrameCapReadsTheStartAndReportsTheRest)
{
    // 25 s at 8 kHz under a 20 s cap.
    const std::size_t rate = 8000;
    std::vector<std::vector<std::int16_t>> samples(1, std::vector<std::int16_t>(25 * rate));
    // The cast wraps once i * 7 passes 32767: i = 4681 gives exactly 32767, and i = 4682 gives
    // 32774, stored as -32762. The samples thus run through both signs.
    for (std::size_t i = 0; i < samples[0].size(); ++i)
        samples[0][i] = static_cast<std::int16_t>(i * 7);
    WavLayout layout = test::PcmLayout(1, 16, test::Int16Samples(samples));
    layout.sampleRate = rate;
    const auto path = Write(layout);

    bool truncated = false;
    const AudioData clip = WavReader::Load(path, 20 * rate, &truncated);
    EXPECT_TRUE(truncated);
    ASSERT_EQ(clip.GetFrameCount(), 20 * rate);
    for (std::size_t i = 0; i < clip.GetFrameCount(); i += 997)
        EXPECT_EQ(clip.Channel(0)[i], samples[0][i] * 0x1p-15f);

    // A cap equal to the length is not a truncation. The flag still holds true from the first
    // load, so the check below passes only if Load itself sets it to false.
    const AudioData whole = WavReader::Load(path, 25 * rate, &truncated);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(whole.GetFrameCount(), 25 * rate);
}

}  // namespace
}  // namespace vorn
