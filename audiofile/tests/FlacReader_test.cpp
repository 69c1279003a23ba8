// The FLAC reader against streams made by libFLAC's encoder from known
// integers: every sample must come back as the integer times 2^-(bits-1).
#include "audiofile/FlacReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "audiofile/tests/TestFiles.h"
#include "framework/util/tests/ScratchFolder.h"

namespace vorn {
namespace {

class FlacReaderTest : public testing::Test
{
protected:
    // Calls that keep the default name reuse one path, so a returned path stands for the latest
    // bytes written, not for a file of its own.
    std::filesystem::path Write(const std::vector<std::uint8_t>& bytes, const char* name = "file.flac")
    {
        const auto path = folder_.Path() / name;
        test::WriteBytes(path, bytes);
        return path;
    }
    test::ScratchFolder folder_;
};

void ExpectDecodedExactly(const AudioData& clip, const std::vector<std::vector<std::int32_t>>& samples, unsigned bits)
{
    // For 16 bits the scale is 2^-15: -32768 becomes -1 and 32767 becomes just under 1.
    const float scale = std::ldexp(1.0f, -static_cast<int>(bits - 1));
    ASSERT_EQ(clip.GetChannelCount(), samples.size());
    ASSERT_EQ(clip.GetFrameCount(), samples[0].size());
    for (std::size_t c = 0; c < samples.size(); ++c)
    {
        ASSERT_EQ(clip.Channel(c).size(), samples[c].size());
        // Counting first gives one failure line per channel instead of thousands. The comparison
        // can be exact: integers of up to 24 bits fit a float, 32-bit ones are rounded by the same
        // cast on the expected side, and scaling by a power of two adds no error.
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < samples[c].size(); ++i)
            mismatches += clip.Channel(c)[i] != static_cast<float>(samples[c][i]) * scale;
        EXPECT_EQ(mismatches, 0u) << "channel " << c;
    }
}

TEST_F(FlacReaderTest, DecodesEncodedIntegersExactly)
{
    struct Row
    {
        unsigned bits, channels, rate;
        std::size_t frames;
        // FLAC states an unknown total as 0, so the row with 0 frames looks to the reader like a
        // stream of unknown length that ends at once.
        bool declareLength;
    };
    const Row rows[] = {
        {16, 2, 44100, 30001, true},
        {24, 2, 48000, 30001, true},
        {32, 1, 96000, 10000, true},
        {16, 1, 8000, 100, true},
        {24, 6, 48000, 9000, true},
        {16, 2, 44100, 0, true},
        // An unknown length grows from 65536 frames and is cut to what was decoded.
        {24, 2, 48000, 70001, false},
        {16, 1, 48000, 1000, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.bits << "-bit, " << row.channels << " channels, " << row.frames
                                        << " frames" << (row.declareLength ? "" : ", length unknown"));
        const auto samples = test::RandomSamples(row.channels, row.frames, row.bits, row.bits * 7 + row.channels);
        const AudioData clip = FlacReader::Load(Write(test::FlacBytes(samples, row.bits, row.rate, row.declareLength)));
        EXPECT_EQ(clip.GetSampleRate(), row.rate);
        // No speaker layout is reported for any row, not even the one with six channels.
        EXPECT_EQ(clip.GetChannelMask(), 0u);
        ExpectDecodedExactly(clip, samples, row.bits);
    }
}

TEST_F(FlacReaderTest, FrameCapReadsTheStartAndReportsTheRest)
{
    // 25 s at 8 kHz under a 20 s cap, with and without a declared length.
    const auto samples = test::RandomSamples(1, 25 * 8000, 16, 99);
    // The stream has 200000 frames and the cap is 160000. A declared length shows the excess in
    // the header; without one it only comes to light while decoding.
    for (bool declared : {true, false})
    {
        SCOPED_TRACE(declared ? "length declared" : "length unknown");
        const auto path = Write(test::FlacBytes(samples, 16, 8000, declared));
        bool truncated = false;
        const AudioData clip = FlacReader::Load(path, 20 * 8000, &truncated);
        EXPECT_TRUE(truncated);
        auto head = samples;
        head[0].resize(20 * 8000);
        ExpectDecodedExactly(clip, head, 16);

        // The cap now equals the length, which must not count as truncated. The flag still holds
        // true from the first load, so Load has to write false itself rather than leave it alone.
        const AudioData whole = FlacReader::Load(path, 25 * 8000, &truncated);
        EXPECT_FALSE(truncated);
        EXPECT_EQ(whole.GetFrameCount(), 25u * 8000);
    }
}

}  // namespace
}  // namespace vorn
