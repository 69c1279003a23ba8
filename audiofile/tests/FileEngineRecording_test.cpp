// Takes through the whole engine with the real ffmpeg: every format and
// channel count comes back as recorded, and no take is ever lost, whatever
// happens while it is recorded or converted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/tests/DecoderTestSupport.h"
#include "audiofile/tests/FileEngineTestSupport.h"
#include "audiofile/tests/ProgramSeam.h"
#include "audiofile/tests/RecordedFiles.h"
#include "framework/util/tests/ScratchFolder.h"
#include "testsupport/Correlation.h"
#include "testsupport/Signals.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using S = ProcessorState;
using test::PumpUntil;
using test::PumpUntilState;

constexpr double kRate = 48000;

std::vector<std::vector<float>> Tone(int channels, double seconds)
{
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<std::vector<float>> out;
    for (int c = 0; c < channels; ++c)
        out.push_back(test::Sine(c == 0 ? 1000 : 660, kRate, frames, 0.5));  // 1 kHz at -6 dBFS (and 660 Hz)
    return out;
}

// The best correlation of `decoded` with `input` over lags up to 3000 frames
// (an MP3 may carry its encoder's delay).
double BestCorrelation(const std::vector<float>& input, const std::vector<float>& decoded)
{
    double best = 0;
    for (std::size_t lag = 0; lag <= 3000 && lag < decoded.size(); lag += 1)
    {
        const std::vector<float> shifted(decoded.begin() + static_cast<std::ptrdiff_t>(lag), decoded.end());
        best = std::max(best, test::Correlation(input, shifted));
        if (best > 0.999)
            break;
    }
    return best;
}

void ExpectKept(const fs::path& file, const std::vector<std::vector<float>>& input)
{
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    const auto decoded = test::DecodeFile(file, static_cast<int>(input.size()), static_cast<std::uint32_t>(kRate));
    for (std::size_t c = 0; c < input.size(); ++c)
        EXPECT_GT(BestCorrelation(input[c], decoded[c]), 0.99) << file << " channel " << c;
}

struct FormatCase
{
    OutputFormat format;
    const char* extension;
    double tolerance;  // per sample; negative: correlation only (MP3)
};

class FileEngineFormats : public testing::TestWithParam<std::tuple<FormatCase, int>>
{};

TEST_P(FileEngineFormats, TakeComesBackAsRecorded)
{
    const auto [c, channels] = GetParam();
    test::ScratchFolder folder;
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, channels);
    e.Activate();
    const auto input = Tone(channels, 2.0);
    const fs::path target = folder.Path() / (std::string("take.") + c.extension);
    test::RecordSignal(e, input, target, c.format);
    ASSERT_EQ(host.completed, std::vector<std::string>{target.native()});
    ASSERT_TRUE(PumpUntilState(e, S::Paused));  // the take is cued for playback
    EXPECT_EQ(e.GetPath(), target.native());
    e.Deactivate();

    // Only the take is left in the folder: no raw file, no placeholder.
    EXPECT_EQ(test::FilesStartingWith(folder.Path(), "").size(), 1u);
    const auto decoded = test::DecodeFile(target, channels, static_cast<std::uint32_t>(kRate));
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& in = input[static_cast<std::size_t>(ch)];
        const auto& out = decoded[static_cast<std::size_t>(ch)];
        if (c.tolerance < 0)
        {
            EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(in.size()), 0.1 * kRate);
            EXPECT_GT(BestCorrelation(in, out), 0.99);
            continue;
        }
        ASSERT_EQ(out.size(), in.size());
        double worst = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(out[i] - in[i])));
        EXPECT_LE(worst, c.tolerance) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FileEngineFormats,
                         testing::Combine(testing::Values(FormatCase{OutputFormat::Wav16, "wav", 1.0 / 32768},
                                                          FormatCase{OutputFormat::WavFloat, "wav", 0.0},
                                                          FormatCase{OutputFormat::Flac, "flac", 1.0 / 8388608},
                                                          FormatCase{OutputFormat::Mp3, "mp3", -1}),
                                          testing::Values(1, 2)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).extension) + "_" +
                                    std::to_string(static_cast<int>(std::get<0>(info.param).format)) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "ch";
                         });

// No take is lost: one row per way a take can be cut short or refused.
struct TakeCase
{
    const char* name;
    // Acts while the take runs (after one second was fed); returns the file
    // the take must end up in, given the folder and the target.
    std::function<fs::path(Lv2AudioFileProcessor&, test::RecordingHost&, const fs::path& folder,
                           const fs::path& target)>
        act;
    S settled;         // the state the engine reaches
    bool reportsPath;  // OnProcessorRecordingComplete names the file (else the error text does)
};

class FileEngineNoTakeLost : public testing::TestWithParam<TakeCase>
{};

TEST_P(FileEngineNoTakeLost, AudioIsKeptAndTheFileReported)
{
    const TakeCase& c = GetParam();
    test::ScratchFolder folder;
    const fs::path other = folder.Path() / "other.wav";
    test::WriteFloatWav(other, Tone(2, 0.5), static_cast<std::uint32_t>(kRate));
    const fs::path target = folder.Path() / "take.wav";

    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 2);
    e.Activate();
    const auto input = Tone(2, 1.0);
    ASSERT_TRUE(e.StartRecording(target.native(), OutputFormat::WavFloat));
    test::FeedRecording(e, input);
    const fs::path expected = c.act(e, host, folder.Path(), target);
    PumpUntil(e, [&] { return e.GetState() == c.settled; });
    EXPECT_EQ(e.GetState(), c.settled);
    ExpectKept(expected, input);
    if (c.reportsPath)
    {
        ASSERT_FALSE(host.completed.empty());
        EXPECT_EQ(host.completed.back(), expected.native());
    }
    else
    {
        ASSERT_FALSE(host.errors.empty());
        EXPECT_NE(host.errors.back().find("kept as \"" + expected.native() + "\""), std::string::npos)
            << host.errors.back();
        EXPECT_LE(host.errors.back().size(), 1023u);
    }
    // The engine goes on: the next cue plays.
    if (e.IsActivated())
    {
        e.CuePlayback(other.c_str(), 0, true);
        EXPECT_TRUE(PumpUntilState(e, S::Paused));
        e.Deactivate();
    }
}

const TakeCase kTakeCases[] = {
    {"CueDuringTheTakeEndsItFirst",
     [](auto& e, auto&, const fs::path& folder, const fs::path& target) {
         e.CuePlayback((folder / "other.wav").c_str(), 0, true);
         return target;
     },
     S::Paused, true},
    {"LoopChangeDuringTheTakeEndsItFirst",
     [](auto& e, auto& host, const fs::path& folder, const fs::path& target) {
         e.SetLoopParameters((folder / "other.wav").native(), "{\"loopParameters\": {\"start\": 0.1}}");
         EXPECT_TRUE(PumpUntilState(e, S::Paused));
         EXPECT_EQ(host.Saves(), 1);  // the settings are stored once the take is saved
         EXPECT_EQ(e.GetPath(), (folder / "other.wav").native());
         return target;
     },
     S::Paused, true},
    {"CueWithLoopDuringTheTakeEndsItFirst",
     [](auto& e, auto& host, const fs::path& folder, const fs::path& target) {
         const std::string json = "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 0.1, \"loopEnd\": 0.4}}";
         e.CuePlaybackWithLoop((folder / "other.wav").c_str(), json.c_str(), 12000, true);
         EXPECT_TRUE(PumpUntilState(e, S::Paused));
         EXPECT_EQ(e.GetPosition(), 12000u);
         EXPECT_EQ(host.Stored((folder / "other.wav").native()), json);
         return target;
     },
     S::Paused, true},
    {"FailedConversionKeepsTheRawTakeBesideTheTarget",
     [](auto& e, auto&, const fs::path& folder, const fs::path& target) {
         // The converter finds a folder where its output should go.
         EXPECT_TRUE(PumpUntil(e, [&] { return fs::is_regular_file(target); }));  // reserved at the start
         fs::remove(target);
         fs::create_directory(target);
         fs::create_directory(target / "keep");
         e.StopRecording();
         return folder / "take-raw.wav";
     },
     S::Error, false},
    {"SecondTakeToTheSameNameGetsASuffix",
     [](auto& e, auto& host, const fs::path& folder, const fs::path& target) {
         e.StopRecording();
         EXPECT_TRUE(PumpUntilState(e, S::Paused));
         EXPECT_TRUE(e.StartRecording(target.native(), OutputFormat::WavFloat));
         test::FeedRecording(e, Tone(2, 1.0));
         e.StopRecording();
         EXPECT_TRUE(PumpUntil(e, [&] { return host.completed.size() == 2; }));
         EXPECT_EQ(host.completed.front(), target.native());
         return folder / "take-1.wav";
     },
     S::Paused, true},
    {"DeactivateDuringTheConversionWaitsForIt",
     [](auto& e, auto&, const fs::path&, const fs::path& target) {
         e.StopRecording();
         e.Deactivate();
         return target;
     },
     S::Idle, true},
    {"DeactivateDuringTheTakeFinishesIt",
     [](auto& e, auto&, const fs::path&, const fs::path& target) {
         e.Deactivate();
         return target;
     },
     S::Idle, true},
};

INSTANTIATE_TEST_SUITE_P(Takes, FileEngineNoTakeLost, testing::ValuesIn(kTakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileEngineRecording, FailingConverterOutputIsCutToFitAndTheThreadGoesOn)
{
    test::ScratchFolder folder;
    test::ProgramSeamReset reset;
    const fs::path failing = test::WriteStandIn(folder.Path(), "failing-ffmpeg", {"--exit", "1"});
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 1);
    e.Activate();
    const auto input = Tone(1, 0.5);

    // The real converter, with a target it cannot write: its output (banner
    // and configuration included) is longer than an error packet.
    const fs::path target = folder.Path() / "take.wav";
    ASSERT_TRUE(e.StartRecording(target.native(), OutputFormat::Wav16));
    test::FeedRecording(e, input);
    ASSERT_TRUE(PumpUntil(e, [&] { return fs::exists(target); }));
    fs::remove(target);
    fs::create_directories(target / "in-the-way");
    e.StopRecording();
    ASSERT_TRUE(PumpUntilState(e, S::Error));
    ASSERT_EQ(host.errors.size(), 1u);
    const std::string& text = host.errors.back();
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.rfind("Background thread error: The recording is kept as \"" +
                             (folder.Path() / "take-raw.wav").native() + "\". Command to execute ffmpeg conversion. ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("..."), std::string::npos);
    ExpectKept(folder.Path() / "take-raw.wav", input);

    // A converter that fails at once, through the twin's program path.
    test::SetFfmpegProgram(failing.native());
    const fs::path second = folder.Path() / "second.flac";
    e.SetState(S::Idle);
    ASSERT_TRUE(e.StartRecording(second.native(), OutputFormat::Flac));
    test::FeedRecording(e, input);
    e.StopRecording();
    ASSERT_TRUE(PumpUntil(e, [&] { return host.errors.size() == 2; }));
    EXPECT_NE(host.errors.back().find("kept as \"" + (folder.Path() / "second-raw.wav").native()), std::string::npos);
    test::SetFfmpegProgram("");
    ExpectKept(folder.Path() / "second-raw.wav", input);
    EXPECT_FALSE(fs::exists(second));  // the placeholder went with the failure

    // The thread lives: the kept take plays.
    e.CuePlayback((folder.Path() / "take-raw.wav").c_str(), 0, false);
    ASSERT_TRUE(PumpUntilState(e, S::Playing));
    const auto played = test::PlayFrames(e, input[0].size(), 512);
    EXPECT_EQ(played[0], input[0]);
    e.Deactivate();
}

// Hosts that take children's exit statuses away: one ignores SIGCHLD (the
// system then reaps every child), one has a thread that reaps every child.
// The converter's own status still decides: a good conversion is the take,
// a failing one keeps the raw take and names it.
struct HostChildren
{
    const char* name;
    bool ignoreSigchld;
    bool reaperThread;
};

class ChildReapingHost
{
public:
    explicit ChildReapingHost(const HostChildren& how)
    {
        if (how.ignoreSigchld)
        {
            struct sigaction ignore{};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGCHLD, &ignore, &saved);
            restore = true;
        }
        if (how.reaperThread)
        {
            reaper = std::thread([this] {
                while (!stop.load())
                {
                    int status = 0;
                    if (::waitpid(-1, &status, WNOHANG) <= 0)
                        std::this_thread::yield();
                }
            });
        }
    }
    ~ChildReapingHost()
    {
        stop = true;
        if (reaper.joinable())
            reaper.join();
        if (restore)
            ::sigaction(SIGCHLD, &saved, nullptr);
    }
    ChildReapingHost(const ChildReapingHost&) = delete;
    ChildReapingHost& operator=(const ChildReapingHost&) = delete;

private:
    struct sigaction saved{};
    bool restore = false;
    std::atomic<bool> stop{false};
    std::thread reaper;
};

class FileEngineHostChildren : public testing::TestWithParam<HostChildren>
{};

TEST_P(FileEngineHostChildren, OnlyTheConvertersOwnSuccessCounts)
{
    test::ScratchFolder folder;
    test::ProgramSeamReset reset;
    const fs::path failing = test::WriteStandIn(folder.Path(), "failing-ffmpeg", {"--exit", "1"});
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 1);
    e.Activate();
    const auto input = Tone(1, 0.5);
    ChildReapingHost reaping(GetParam());

    const fs::path good = folder.Path() / "good.flac";
    test::RecordSignal(e, input, good, OutputFormat::Flac);
    ASSERT_EQ(host.completed, std::vector<std::string>{good.native()});
    ASSERT_TRUE(PumpUntilState(e, S::Paused));

    test::SetFfmpegProgram(failing.native());
    const fs::path bad = folder.Path() / "bad.mp3";
    test::RecordSignal(e, input, bad, OutputFormat::Mp3);
    test::SetFfmpegProgram("");
    EXPECT_EQ(e.GetState(), S::Error);
    EXPECT_EQ(host.completed.size(), 1u);
    ASSERT_FALSE(host.errors.empty());
    EXPECT_NE(host.errors.back().find("kept as \"" + (folder.Path() / "bad-raw.wav").native() + "\""),
              std::string::npos)
        << host.errors.back();
    e.Deactivate();
    ExpectKept(good, input);
    ExpectKept(folder.Path() / "bad-raw.wav", input);
}

INSTANTIATE_TEST_SUITE_P(Hosts, FileEngineHostChildren,
                         testing::Values(HostChildren{"SigchldIgnored", true, false},
                                         HostChildren{"ThreadReapsEveryChild", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
