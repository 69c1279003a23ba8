// The recorders in the seam bundle (build/lv2-seams): take names on the
// host's test clock, exactly, with the time zone pinned to UTC; files in each
// format checked with the real ffprobe and ffmpeg; two takes in one second;
// and a conversion that fails, through a stand-in for ffmpeg that exits 1
// while a marker file exists (otherwise it runs the real one).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugins/recording/recorder/tests/RecordTestSupport.h"

namespace vorn::test::recorder {
namespace {

using host::PluginInstance;
using record_ports::kMono;
using record_ports::kPlugin;

// The stand-in: set up before the seam bundle's library is loaded, which
// reads VORN_SEAM_FFMPEG when it loads.
struct FfmpegStandIn
{
    std::filesystem::path folder;
    std::filesystem::path failMarker;

    FfmpegStandIn()
    {
        folder = std::filesystem::temp_directory_path() / ("vorn-rec-seam-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        failMarker = folder / "fail";
        const std::filesystem::path script = folder / "ffmpeg";
        std::ofstream(script) << "#!/bin/sh\n[ -e '" << failMarker.string()
                              << "' ] && exit 1\nexec /usr/bin/ffmpeg \"$@\"\n";
        ::chmod(script.c_str(), 0755);
        ::setenv("VORN_SEAM_FFMPEG", script.c_str(), 1);
    }
    ~FfmpegStandIn()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};
const FfmpegStandIn standIn;

#define VORN_REQUIRE_SEAM_BUNDLE()                                                                                     \
    if (!std::filesystem::exists(std::filesystem::path(VORN_RECORD_SEAM_BUNDLE) / "manifest.ttl"))                     \
    GTEST_SKIP() << "seam bundle not laid out: " << VORN_RECORD_SEAM_BUNDLE << " (configure with -DVORN_SEAM_BUNDLE=ON)"

class RecordSeamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_SEAM_BUNDLE();
        host_ = std::make_unique<host::Host>(std::vector<std::string>{VORN_RECORD_SEAM_BUNDLE});
        host_->FileBrowser().SetUploadFolder("audiorecording", dir_.Path().string());
    }
    static host::InstanceOptions ClockOptions(bool advance = true)
    {
        host::InstanceOptions o;
        o.testClock = true;
        o.advanceClock = advance;
        return o;
    }
    // rec-YYYY-MM-DD-HH-MM-SS in UTC of the host's wall clock now.
    std::string NameNow() const
    {
        const std::time_t t = static_cast<std::time_t>(host_->Clock().Now(ext::kWallClock) / 1000000000);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char name[64];
        std::strftime(name, sizeof name, "rec-%Y-%m-%d-%H-%M-%S", &utc);
        return name;
    }
    const ScopedEnv tz_{"TZ", "UTC"};
    TempDir dir_;
    std::unique_ptr<host::Host> host_;
};

struct Format
{
    float port;
    const char* extension;
    const char* codec;
    double durationTolerance;
    // Largest difference from the input per sample; negative: correlation above 0.99 instead.
    double sampleTolerance;
};

// 2 s of 1 kHz at -6 dBFS in each format, mono and stereo: the exact name,
// what ffprobe says, and the samples.
TEST_F(RecordSeamTest, EachFormatGivesItsExactNameCodecAndSamples)
{
    const Format formats[] = {
        {0.0f, ".wav", "pcm_s16le", 0.05, 1.0 / 32768.0},
        {1.0f, ".wav", "pcm_f32le", 0.05, 0.0},
        {2.0f, ".flac", "flac", 0.05, std::ldexp(1.0, -23)},
        {3.0f, ".mp3", "mp3", 0.1, -1.0},
    };
    for (const char* uri : {kMono.uri, kPlugin.uri})
    {
        PluginInstance p(*host_, uri, ClockOptions());
        p.Activate();
        const int channels = static_cast<int>(p.AudioInputCount());
        const Channels tone = Tone(channels, 96000);
        for (const Format& f : formats)
        {
            SCOPED_TRACE(std::string(uri) + " " + f.codec);
            p.SetControl("format", f.port);
            const std::string expected = dir_.Path().string() + "/" + NameNow() + f.extension;
            const std::string take = RecordTake(p, tone);
            ASSERT_EQ(take, expected);
            const Probe probe = ProbeFile(take);
            EXPECT_EQ(probe.codec, f.codec);
            EXPECT_EQ(probe.channels, channels);
            EXPECT_EQ(probe.sampleRate, 48000);
            EXPECT_NEAR(probe.duration, 2.0, f.durationTolerance);
            const Channels decoded = DecodeFile(take, channels);
            for (int c = 0; c < channels; ++c)
            {
                if (f.sampleTolerance < 0)
                {
                    EXPECT_GT(Correlation(decoded[c], tone[c]), 0.99) << "channel " << c;
                    continue;
                }
                ASSERT_EQ(decoded[c].size(), tone[c].size());
                double worst = 0;
                for (std::size_t i = 0; i < tone[c].size(); ++i)
                    worst = std::max(worst, std::fabs(static_cast<double>(decoded[c][i]) - tone[c][i]));
                EXPECT_LE(worst, f.sampleTolerance) << "channel " << c;
            }
            // The next take in another second.
            host_->Clock().Advance(1000000000);
        }
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// Two takes in the same second: the second is "-1", the first left whole.
TEST_F(RecordSeamTest, TwoTakesInOneSecondGetTwoNames)
{
    PluginInstance p(*host_, kMono.uri, ClockOptions(false));
    p.SetControl("format", 1.0f);
    p.Activate();
    const std::string stem = dir_.Path().string() + "/" + NameNow();
    const Channels first = Tone(1, 4800);
    Channels second(1, std::vector<float>(9600, 0.125f));
    EXPECT_EQ(RecordTake(p, first), stem + ".wav");
    EXPECT_EQ(RecordTake(p, second), stem + "-1.wav");
    EXPECT_EQ(DecodeFile(stem + ".wav", 1)[0], first[0]);
    EXPECT_EQ(DecodeFile(stem + "-1.wav", 1)[0], second[0]);
}

// A conversion that fails: the take is kept as a float WAV beside its target,
// its path is logged, both lamps flash, the audio file is emptied, and the
// next take (the converter working again) records.
TEST_F(RecordSeamTest, AFailedConversionKeepsTheRawTakeBesideTheTargetAndSaysWhere)
{
    for (const char* uri : {kMono.uri, kPlugin.uri})
    {
        SCOPED_TRACE(uri);
        host_->Log().Clear();
        // A second of its own: the last plug-in's next take may have been named
        // in the second the clock (which the blocks advance) has reached.
        host_->Clock().Advance(1000000000);
        PluginInstance p(*host_, uri, ClockOptions());
        p.Activate();
        const int channels = static_cast<int>(p.AudioInputCount());
        const Channels tone = Tone(channels, 24000);
        const std::string stem = dir_.Path().string() + "/" + NameNow();
        std::ofstream(standIn.failMarker) << "fail";
        Feed(p, tone, 256, [&](std::uint64_t b) { p.SetControl("record", b == 0 ? 1.0f : 0.0f); });
        Press(p, "stop");
        ASSERT_TRUE(RunUntil(p, [&] { return p.Control("record_lamp") == 1.0f && p.Control("play_lamp") == 1.0f; }));
        std::filesystem::remove(standIn.failMarker);

        const std::string raw = stem + "-raw.wav";
        ASSERT_TRUE(std::filesystem::exists(raw));
        EXPECT_FALSE(std::filesystem::exists(stem + ".wav"));
        EXPECT_TRUE(host_->Log().WaitFor(host::LogLevel::Error, raw)) << "the kept take's path is logged";
        const Channels kept = DecodeFile(raw, channels);
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(kept[c], tone[c]) << "channel " << c;
        EXPECT_EQ(LastAudioFile(p), "");
        ASSERT_TRUE(RunUntil(p, [&] { return p.Control("record_lamp") == 0.0f && p.Control("play_lamp") == 0.0f; }));

        host_->Clock().Advance(1000000000);
        const std::string next = RecordTake(p, tone);
        EXPECT_EQ(std::filesystem::path(next).extension(), ".wav");
        EXPECT_TRUE(std::filesystem::exists(next));
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

}  // namespace
}  // namespace vorn::test::recorder
