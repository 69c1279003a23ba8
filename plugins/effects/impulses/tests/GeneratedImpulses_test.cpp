// The shipped impulse files: regenerated from their committed settings they
// match the committed files, and each is what it claims to be (the room's
// decay time and stereo spread, the cabinet's band).
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "audiofile/WavReader.h"
#include "plugins/effects/impulses/ImpulseGenerator.h"
#include "testsupport/Correlation.h"

namespace vorn::impulses::test {
namespace {

const std::filesystem::path kSourceDir = VORN_IMPULSE_SOURCE_DIR;
const std::filesystem::path kRoomFile = kSourceDir / "reverb" / "Genesis 6 Studio Live Room.wav";
const std::filesystem::path kCabinetFile = kSourceDir / "CabIR" / "Vorn 4x12 Closed Back.wav";

struct Committed
{
    const char* settings;
    std::filesystem::path file;
};

class GeneratedImpulses : public ::testing::TestWithParam<Committed>
{};

TEST_P(GeneratedImpulses, RegeneratingGivesTheCommittedFile)
{
    const AudioData generated = GenerateImpulse(ReadImpulseSettings(kSourceDir / GetParam().settings));
    const AudioData committed = WavReader::Load(GetParam().file);
    ASSERT_EQ(committed.GetSampleRate(), generated.GetSampleRate());
    ASSERT_EQ(committed.GetChannelCount(), generated.GetChannelCount());
    ASSERT_EQ(committed.GetFrameCount(), generated.GetFrameCount());
    for (std::size_t c = 0; c < committed.GetChannelCount(); ++c)
        for (std::size_t i = 0; i < committed.GetFrameCount(); ++i)
            ASSERT_NEAR(committed.Channel(c)[i], generated.Channel(c)[i], 1e-6) << "channel " << c << " frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Files, GeneratedImpulses,
                         ::testing::Values(Committed{"room.txt", kRoomFile}, Committed{"cabinet.txt", kCabinetFile}));

// Schroeder's backward integral of the energy, in dB below its start: where it
// crosses -60 dB is the decay time a room is known by.
double SecondsToFallBy(const AudioData& clip, double db)
{
    const std::size_t n = clip.GetFrameCount();
    std::vector<double> remaining(n + 1, 0.0);
    for (std::size_t i = n; i-- > 0;)
    {
        double energy = 0.0;
        for (const auto& channel : clip.Channels())
            energy += static_cast<double>(channel[i]) * channel[i];
        remaining[i] = remaining[i + 1] + energy;
    }
    const double threshold = remaining[0] * std::pow(10.0, -db / 10.0);
    for (std::size_t i = 0; i < n; ++i)
        if (remaining[i] < threshold)
            return static_cast<double>(i) / static_cast<double>(clip.GetSampleRate());
    return static_cast<double>(n) / static_cast<double>(clip.GetSampleRate());
}

double Peak(const AudioData& clip)
{
    double peak = 0.0;
    for (const auto& channel : clip.Channels())
        for (float x : channel)
        {
            EXPECT_TRUE(std::isfinite(x));
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
        }
    return peak;
}

TEST(RoomImpulse, StereoAtFortyEightKilohertzForOneAndAHalfSeconds)
{
    const AudioData room = WavReader::Load(kRoomFile);
    EXPECT_EQ(room.GetSampleRate(), 48000u);
    EXPECT_EQ(room.GetChannelCount(), 2u);
    EXPECT_EQ(room.GetFrameCount(), 72000u);
    EXPECT_NEAR(Peak(room), 0.5, 1e-6);
    // It ends in silence (the fade), so a loop or a cut never clicks.
    EXPECT_EQ(room.Channel(0).back(), 0.0f);
    EXPECT_EQ(room.Channel(1).back(), 0.0f);
}

TEST(RoomImpulse, FallsBySixtyDecibelsInAboutOnePointTwoSeconds)
{
    const AudioData room = WavReader::Load(kRoomFile);
    EXPECT_NEAR(SecondsToFallBy(room, 60.0), 1.2, 0.08);
    // And steadily: -20 dB at a third of that (an exponential decay).
    EXPECT_NEAR(SecondsToFallBy(room, 20.0), 0.4, 0.05);
    for (std::size_t c = 0; c < 2; ++c)
    {
        AudioData one(48000, 1, room.GetFrameCount());
        one.Channel(0) = room.Channel(c);
        EXPECT_NEAR(SecondsToFallBy(one, 60.0), 1.2, 0.1) << "channel " << c;
    }
}

TEST(RoomImpulse, ChannelsAreLargelyUncorrelated)
{
    const AudioData room = WavReader::Load(kRoomFile);
    EXPECT_LT(std::fabs(vorn::test::Correlation(room.Channel(0), room.Channel(1))), 0.3);
}

// |H(f)| of an impulse response, in dB.
double ResponseDb(const std::vector<float>& h, double rate, double frequency)
{
    std::complex<double> sum = 0.0;
    const double w = -2.0 * std::numbers::pi * frequency / rate;
    for (std::size_t i = 0; i < h.size(); ++i)
        sum += static_cast<double>(h[i]) * std::polar(1.0, w * static_cast<double>(i));
    return 20.0 * std::log10(std::abs(sum));
}

TEST(CabinetImpulse, MonoAtFortyEightKilohertzForTwoHundredMilliseconds)
{
    const AudioData cabinet = WavReader::Load(kCabinetFile);
    EXPECT_EQ(cabinet.GetSampleRate(), 48000u);
    EXPECT_EQ(cabinet.GetChannelCount(), 1u);
    EXPECT_EQ(cabinet.GetFrameCount(), 9600u);
    EXPECT_NEAR(Peak(cabinet), 0.8, 1e-6);
    EXPECT_EQ(cabinet.Channel(0).back(), 0.0f);
}

TEST(CabinetImpulse, PassesTheGuitarBandAndCutsBelowAndAbove)
{
    const AudioData cabinet = WavReader::Load(kCabinetFile);
    const std::vector<float>& h = cabinet.Channel(0);
    const double reference = ResponseDb(h, 48000, 1000.0);
    // The band a guitar speaker reproduces stays within a few dB of 1 kHz,
    // with the low thump and the presence peak above it.
    for (double f : {100.0, 200.0, 500.0, 1000.0, 2000.0, 3000.0, 4000.0})
        EXPECT_NEAR(ResponseDb(h, 48000, f) - reference, 0.0, 8.0) << f << " Hz";
    EXPECT_GT(ResponseDb(h, 48000, 110.0), ResponseDb(h, 48000, 450.0));
    EXPECT_GT(ResponseDb(h, 48000, 2200.0), reference);
    // Well below the low end and above the cone's roll-off, little is left.
    EXPECT_LT(ResponseDb(h, 48000, 30.0) - reference, -12.0);
    EXPECT_LT(ResponseDb(h, 48000, 10000.0) - reference, -20.0);
    EXPECT_LT(ResponseDb(h, 48000, 16000.0) - reference, -35.0);
}

TEST(ImpulseSettings, UnknownOrMalformedSettingsAreRefusedWithTheLine)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vorn-impulse-settings-test.txt";
    for (const char* text : {"kind room\nsecond 1\n", "kind room\nseconds one\n", "kind hall\n",
                             "kind cabinet\nsection bandpass 100 1\n", "kind room\nseconds 1 2\n"})
    {
        {
            std::ofstream(path) << text;
        }
        EXPECT_THROW(GenerateImpulse(ReadImpulseSettings(path)), std::runtime_error) << text;
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace vorn::impulses::test
