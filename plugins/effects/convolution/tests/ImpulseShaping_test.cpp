// The impulse's reshaping against what each step means: samples of silence
// inserted, a spike removed, the running sum's peak at 1, an envelope's gain
// at the end, lengths after resampling, and files read by their content.
#include "plugins/effects/convolution/ImpulseShaping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "audiofile/WavWriter.h"
#include "audiofile/tests/TestFiles.h"

namespace vorn {
namespace {

// The frame count is taken from the first channel, so all channels must be equally long. An empty
// list gives a clip of no channels and no frames.
AudioData Clip(std::vector<std::vector<float>> channels, std::uint64_t rate = 48000)
{
    AudioData clip(rate, channels.size(), channels.empty() ? 0 : channels[0].size());
    clip.Channels() = std::move(channels);
    return clip;
}

// The envelope falls to exp(-6.9), about 0.001 or -60 dB, after one second at `rate`. The same
// seed repeats the same noise.
std::vector<float> DecayingNoise(std::size_t frames, unsigned seed, double rate = 48000)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = noise(random) * static_cast<float>(std::exp(-6.9 * static_cast<double>(i) / rate));
    return x;
}

// A folder for one test, removed with its contents when the object goes. The process id and the
// test's name keep tests running in parallel apart. It must be created inside a running test,
// since current_test_info() is null elsewhere.
class TempFolder
{
public:
    TempFolder()
    {
        path_ =
            std::filesystem::temp_directory_path() / ("vorn-impulse-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The writer is closed before this returns, so the file can be loaded straight afterwards.
void WriteWavFile(const std::string& path, const AudioData& clip)
{
    WavWriter writer;
    writer.Open(path);
    writer.Write(clip, false);
    writer.Close();
}

TEST(ImpulseShaping, PredelayInsertsItsLengthOfSilenceBeforeTheFirstSound)
{
    // 10 ms at 48 kHz is 480 frames; the impulse sounds at once, so the
    // silence goes before it.
    const std::vector<float> h = DecayingNoise(4800, 1);
    AudioData clip = Clip({h});
    InsertPredelay(clip, 10.0f);
    ASSERT_EQ(clip.GetFrameCount(), 4800u + 480u);
    for (std::size_t i = 0; i < 480; ++i)
        ASSERT_EQ(clip.Channel(0)[i], 0.0f) << i;
    EXPECT_EQ(clip.Channel(0)[480], h[0]);

    // An impulse that starts with a few silent frames keeps them in front:
    // the insertion is at the start of the last run of five silent frames.
    std::vector<float> late(4800, 0.0f);
    // The last ten samples are left out, so that the impulse moved by ten frames still fits in
    // 4800.
    std::copy(h.begin(), h.end() - 10, late.begin() + 10);
    AudioData lateClip = Clip({late});
    InsertPredelay(lateClip, 10.0f);
    EXPECT_EQ(lateClip.GetFrameCount(), 4800u + 480u);
    // The first sound was at frame 10 and must now be at 490, whichever of the silent frames the
    // insertion came before.
    EXPECT_EQ(lateClip.Channel(0)[10 + 480], h[0]);

    AudioData unchanged = Clip({h});
    InsertPredelay(unchanged, 1.0f);  // 1 ms and less: none
    EXPECT_EQ(unchanged.GetFrameCount(), 4800u);
}

TEST(ImpulseShaping, ALoneSpikeIsRemovedAndEnergyNormalisationLeavesItUnscaled)
{
    std::vector<float> spikeThenTail(1000, 0.0f);
    spikeThenTail[0] = 0.8f;
    for (std::size_t i = 5; i < 1000; ++i)
        spikeThenTail[i] = 0.01f;
    AudioData clip = Clip({spikeThenTail, spikeThenTail});
    EXPECT_TRUE(IsDiracPulse(clip));
    // Runs while the spike is still there. The clip's norm is sqrt(0.64 + 995 * 0.0001), about
    // 0.86, so scaling would have raised the spike to about 0.93; an unchanged 0.8 shows that none
    // took place.
    Normalize(clip, 100);
    EXPECT_EQ(clip.Channel(0)[0], 0.8f);  // unscaled
    RemoveDirac(clip);
    EXPECT_EQ(clip.Channel(0)[0], 0.0f);
    EXPECT_EQ(clip.Channel(1)[0], 0.0f);
    EXPECT_EQ(clip.Channel(0)[5], 0.01f);

    // Sound in frames 1..4 is no lone spike.
    spikeThenTail[2] = 0.05f;
    // One sample of 0.05 in frame 2 is enough to make the start count as ordinary sound.
    EXPECT_FALSE(IsDiracPulse(Clip({spikeThenTail})));
}

// Mode 0 goes by the running sum and mode 100 by the root of the summed squares. Both figures are
// taken as the maximum over the two channels, so the louder channel must reach 1 and the other may
// stay below it.
TEST(ImpulseShaping, NormalisationBringsTheLargestRunningSumOrEnergyToOne)
{
    const std::vector<float> left = DecayingNoise(9600, 2);
    const std::vector<float> right = DecayingNoise(9600, 3);
    AudioData byPeak = Clip({left, right});
    Normalize(byPeak, 0);
    double peak = 0.0;
    for (const auto& channel : byPeak.Channels())
    {
        double sum = 0.0;
        for (float x : channel)
            peak = std::max(peak, std::fabs(sum += x));
    }
    EXPECT_NEAR(peak, 1.0, 1e-6);

    AudioData byEnergy = Clip({left, right});
    Normalize(byEnergy, 100);
    double norm = 0.0;
    // The start value 0.0 makes the sum a double; an integer 0 would cut off the fraction at every
    // step.
    for (const auto& channel : byEnergy.Channels())
        norm = std::max(norm, std::sqrt(std::inner_product(channel.begin(), channel.end(), channel.begin(), 0.0)));
    EXPECT_NEAR(norm, 1.0, 1e-5);
}

// The peak and the energy are both 0 here, so a plain division by either would give NaN. Comparing
// with 0 catches that, as NaN equals nothing. The loop covers whatever frames the trim leaves.
TEST(ImpulseShaping, ASilentClipStaysFiniteInEveryStep)
{
    for (std::int32_t mode : {0, 100})
    {
        AudioData clip = Clip({std::vector<float>(4800, 0.0f)});
        Normalize(clip, mode);
        TrimLeadingSilence(clip);
        ApplyDecay(clip, -1.0f);
        ApplyDecay(clip, 1.0f);
        for (float x : clip.Channel(0))
            ASSERT_EQ(x, 0.0f) << "mode " << mode;
    }
}

TEST(ImpulseShaping, DecayShapesTheTailBetweenItsLimits)
{
    // A two-second clip of ones shows the envelope itself.
    struct Case
    {
        float decay;
        double endGain;  // gain of the last frame
    };
    // For -0.5 the length kept is 1.99 * 0.5 + 0.01 = 1.005 s. The expected envelope is
    // exponential and passes 1.005 / 2 = 0.5025 at that time, so at the end of the two seconds it
    // is at about 0.254.
    const Case cases[] = {
        {1.0f, 1000.0},             // +60 dB at the end
        {0.5f, std::sqrt(1000.0)},  // +30 dB
        {-0.5f,
         std::exp(std::log(((2.0 - 0.01) * 0.5 + 0.01) / 2.0) * 96000.0 / (((2.0 - 0.01) * 0.5 + 0.01) * 48000.0))},
    };
    for (const Case& c : cases)
    {
        AudioData clip = Clip({std::vector<float>(96000, 1.0f)});
        ApplyDecay(clip, c.decay);
        EXPECT_EQ(clip.Channel(0)[0], 1.0f);
        // Compared as a ratio, so the tolerance is relative for gains from 0.25 to 1000. The last
        // frame is one short of the full 96000, which at +60 dB changes the gain by only about
        // 0.007 %.
        EXPECT_NEAR(clip.Channel(0).back() / c.endGain, 1.0, 1e-3) << "decay " << c.decay;
    }
    // -1 leaves 10 ms: the tail is gone by far within the clip, and finite.
    AudioData shortest = Clip({std::vector<float>(96000, 1.0f)});
    ApplyDecay(shortest, -1.0f);
    // With 10 ms in the formula of the -0.5 case, the gain one second in would be 0.005 to the
    // power of 100, far below the smallest float. The samples may therefore become exactly 0.
    EXPECT_LT(shortest.Channel(0)[48000], 1e-30f);
    EXPECT_TRUE(std::isfinite(shortest.Channel(0).back()));
}

TEST(ImpulseShaping, LeadingSilenceIsCutAndAQuietOnsetFadedIn)
{
    // Silence, then a quiet lead-in (between -60 and -40 dB), then sound:
    // the last 30 samples of the lead-in stay, faded in from 0.
    std::vector<float> x(2000, 0.0f);
    for (std::size_t i = 300; i < 500; ++i)
        x[i] = 0.005f;
    for (std::size_t i = 500; i < 2000; ++i)
        x[i] = 0.5f;
    AudioData clip = Clip({x});
    TrimLeadingSilence(clip);
    // Sound starts at frame 500 and 30 frames before it stay, so 470 are cut. Old frame 485
    // becomes frame 15 with half its level, and old frame 500 becomes frame 30, the first at full
    // level.
    ASSERT_EQ(clip.GetFrameCount(), 2000u - 470u);
    EXPECT_EQ(clip.Channel(0)[0], 0.0f);
    EXPECT_NEAR(clip.Channel(0)[15], 0.005f * 15.0f / 30.0f, 1e-9f);
    EXPECT_EQ(clip.Channel(0)[30], 0.5f);

    // A sound that starts at once from silence keeps one silent sample before it.
    std::vector<float> step(2000, 0.0f);
    std::fill(step.begin() + 500, step.end(), 0.5f);
    AudioData stepClip = Clip({step});
    TrimLeadingSilence(stepClip);
    // Frames 0 to 498 go; the silent frame 499 becomes frame 0 and the sound starts at frame 1.
    ASSERT_EQ(stepClip.GetFrameCount(), 1501u);
    EXPECT_EQ(stepClip.Channel(0)[1], 0.5f);
}

TEST(ImpulseShaping, StartTrimCutsItsLengthAndFadesTheNewStartIn)
{
    // A clip of ones makes each remaining sample equal to the gain of the fade.
    AudioData clip = Clip({std::vector<float>(4800, 1.0f)});
    TrimStart(clip, 20.0f);  // 960 frames
    ASSERT_EQ(clip.GetFrameCount(), 4800u - 960u);
    EXPECT_EQ(clip.Channel(0)[0], 0.0f);
    EXPECT_NEAR(clip.Channel(0)[48], 0.5f, 1e-6f);  // half-way through the 2 ms fade
    // 2 ms are 96 frames, so this is the first frame past the fade and must be exactly unscaled.
    EXPECT_EQ(clip.Channel(0)[96], 1.0f);
}

TEST(ImpulseShaping, StretchAndTheHostRateSetTheLength)
{
    TempFolder folder;
    struct Case
    {
        std::uint64_t fileRate;
        float stretch;
    };
    // Each file lasts half a second, so at the host's 48 kHz the lengths expected are 24000,
    // 48000, 24000 and 12000 frames. The 44.1 kHz file, for example, has 22050 frames, and 22050 *
    // 48000 / 44100 = 24000.
    const Case cases[] = {{48000, 1.0f}, {48000, 2.0f}, {44100, 1.0f}, {96000, 0.5f}};
    for (const Case& c : cases)
    {
        const std::string path = folder.File("h.wav");
        const auto frames = static_cast<std::size_t>(0.5 * static_cast<double>(c.fileRate));
        WriteWavFile(path, Clip({DecayingNoise(frames, 4, static_cast<double>(c.fileRate))}, c.fileRate));
        MixOptions options;
        options.isReverb = true;
        options.normalizeControl = 1.0f;  // keep every frame
        options.stretch = c.stretch;
        // Starts as true, so the check below also shows that the load wrote its answer.
        bool truncated = true;
        const AudioData clip = LoadImpulse(path, 1.0f, options, kReverbMono, 48000.0, &truncated, nullptr);
        EXPECT_FALSE(truncated);
        EXPECT_EQ(clip.GetSampleRate(), 48000u);
        const double expected = static_cast<double>(frames) * 48000.0 * c.stretch / static_cast<double>(c.fileRate);
        // One frame either way is left for rounding in the resampling.
        EXPECT_NEAR(static_cast<double>(clip.GetFrameCount()), expected, 1.0)
            << c.fileRate << " Hz, stretch " << c.stretch;
    }
}

TEST(ImpulseShaping, TheReaderIsChosenByContentAndOnlyRegularFilesAreRead)
{
    TempFolder folder;
    const std::vector<std::vector<std::int32_t>> samples = test::RandomSamples(2, 4800, 16, 5);
    // The same FLAC data under three names: the upper-case ending and the wrong one must make no
    // difference.
    for (const char* name : {"IR.FLAC", "ir.flac", "flac-named.wav"})
        test::WriteBytes(folder.File(name), test::FlacBytes(samples, 16, 48000));
    MixOptions options;
    options.normalizeControl = 1.0f;
    for (const char* name : {"IR.FLAC", "ir.flac", "flac-named.wav"})
    {
        const AudioData clip = LoadImpulse(folder.File(name), 1.0f, options, kCabIr, 48000.0, nullptr, nullptr);
        // The file is at the host's rate and not stretched, so its length must come through
        // unchanged.
        EXPECT_EQ(clip.GetFrameCount(), 4800u) << name;
    }

    const std::string fifo = folder.File("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An empty name gives the path of the folder itself. A loader that opened the FIFO in the
    // usual blocking way would hang here and not merely fail.
    for (const std::string& path : {fifo, folder.File(""), folder.File("missing.wav")})
        EXPECT_THROW(LoadImpulse(path, 1.0f, options, kCabIr, 48000.0, nullptr, nullptr), std::exception) << path;
    // A regular file, so it passes the file type test and has to be turned down for its content.
    test::WriteBytes(folder.File("text.wav"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_THROW(LoadImpulse(folder.File("text.wav"), 1.0f, options, kCabIr, 48000.0, nullptr, nullptr),
                 std::exception);
}

TEST(ImpulseShaping, ChannelsFollowThePluginType)
{
    const std::vector<float> a = DecayingNoise(100, 6), b = DecayingNoise(100, 7);
    MixOptions options;
    AudioData mono = Clip({a});
    ArrangeChannels(mono, kReverbStereo, options);
    ASSERT_EQ(mono.GetChannelCount(), 2u);
    // Exact equality: the single channel is copied to the second output with no change of level.
    EXPECT_EQ(mono.Channel(1), a);

    // A width of -1 exchanges the channels without scaling them, which the exact comparisons below
    // rely on.
    options.stereoWidth = -1.0f;  // swapped
    AudioData pair = Clip({a, b});
    ArrangeChannels(pair, kReverbStereo, options);
    EXPECT_EQ(pair.Channel(0), b);
    EXPECT_EQ(pair.Channel(1), a);

    AudioData down = Clip({a, b});
    ArrangeChannels(down, kCabIr, options);
    ASSERT_EQ(down.GetChannelCount(), 1u);
}

TEST(ImpulseShaping, TheReadCapCoversTheLimitAfterTrimAndStretch)
{
    MixOptions options;
    options.isReverb = true;
    EXPECT_GE(ImpulseReadCap(44100, options, 20.0), 882000u);
    options.stretch = 0.5f;
    options.trimStartMs = 500.0f;
    // At stretch 0.5 two file frames make one finished frame, so 20 s plus the 0.5 s trimmed need
    // 20.5 * 48000 * 2 = 1968000 frames. A lower cap could cut the impulse short before its limit.
    EXPECT_GE(ImpulseReadCap(48000, options, 20.0), static_cast<std::size_t>(20.5 * 48000 * 2));
    EXPECT_EQ(ImpulseLimitFrames(44100.0), 882000u);
}

}  // namespace
}  // namespace vorn
