// Takes through the whole engine with the real ffmpeg: every format and
// channel count comes back as recorded, and no take is ever lost, whatever
// happens while it is recorded or converted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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
            struct sigaction ignore
            {};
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
    struct sigaction saved
    {};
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

// A take written through the engine at host block lengths up to 16,384
// frames, mono and stereo, comes back sample for sample.
class FileEngineRecordBlocks : public testing::TestWithParam<std::tuple<std::size_t, int>>
{};

TEST_P(FileEngineRecordBlocks, TakeComesBackExactly)
{
    const auto [block, channels] = GetParam();
    test::ScratchFolder folder;
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, channels);
    e.Activate();
    std::vector<std::vector<float>> input;
    for (int c = 0; c < channels; ++c)
        input.push_back(test::Noise(static_cast<std::size_t>(3 * kRate), 0.8f, 20 + static_cast<std::uint32_t>(c)));
    const fs::path target = folder.Path() / "take.wav";
    test::RecordSignal(e, input, target, OutputFormat::WavFloat, block);
    ASSERT_EQ(host.completed, std::vector<std::string>{target.native()});
    e.Deactivate();
    const auto decoded = test::DecodeFile(target, channels, static_cast<std::uint32_t>(kRate));
    for (std::size_t c = 0; c < input.size(); ++c)
        EXPECT_EQ(decoded[c], input[c]) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, FileEngineRecordBlocks,
                         testing::Combine(testing::Values(std::size_t{64}, std::size_t{4096}, std::size_t{8192},
                                                          std::size_t{16384}),
                                          testing::Values(1, 2)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "ch";
                         });

// A background thread that falls behind (held here) lets the command ring
// fill: the buffers it cannot take become silence of the same length, the
// take keeps its timing, the loss is reported once with its length, and the
// Stop that found the ring full is sent once there is room.
TEST(FileEngineRecording, StalledThreadFillsTheRingTheTakeKeepsItsTimingAndStop)
{
    constexpr double kLowRate = 8000;  // 800-frame buffers: the ring fills within minutes of audio
    constexpr std::size_t kBlock = 4096;
    test::ScratchFolder folder;
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kLowRate, 1);
    e.Activate();
    const fs::path target = folder.Path() / "gig.wav";
    ASSERT_TRUE(e.StartRecording(target.native(), OutputFormat::WavFloat));
    ASSERT_TRUE(PumpUntil(e, [&] { return fs::exists(target); }));  // the take is open

    e.Test_HoldBackground(true);
    std::vector<float> fed;
    auto feed = [&](std::size_t blocks) {
        for (std::size_t b = 0; b < blocks; ++b)
        {
            const std::vector<float> x = test::Noise(kBlock, 0.5f, static_cast<std::uint32_t>(fed.size() / kBlock + 1));
            e.HandleMessages();
            e.Record(x.data(), 1.0f, kBlock);
            fed.insert(fed.end(), x.begin(), x.end());
        }
    };
    // Until the ring refuses a buffer (a few thousand packets), then a little more.
    for (int i = 0; i < 2000 && e.FramesLostToFullRing() == 0; ++i)
        feed(1);
    ASSERT_GT(e.FramesLostToFullRing(), 0u);
    feed(4);
    e.StopRecording();  // the ring is still full
    EXPECT_EQ(e.GetState(), S::StoppingRecording);
    for (int i = 0; i < 3; ++i)
        e.HandleMessages();  // blocks go by while the thread is held
    const std::uint64_t lost = e.FramesLostToFullRing();
    e.Test_HoldBackground(false);
    ASSERT_TRUE(PumpUntil(
        e, [&] { return !host.completed.empty() || e.GetState() == S::Error; }, std::chrono::seconds(60)));
    ASSERT_EQ(host.completed, std::vector<std::string>{target.native()});
    e.Deactivate();

    ASSERT_EQ(host.errors.size(), 1u);  // the one report of the loss
    EXPECT_NE(host.errors[0].find("s of the recording came too late"), std::string::npos) << host.errors[0];
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(lost) / kLowRate);
    EXPECT_NE(host.errors[0].find(seconds), std::string::npos) << host.errors[0];

    const auto decoded = test::DecodeFile(target, 1, static_cast<std::uint32_t>(kLowRate));
    ASSERT_EQ(decoded[0].size(), fed.size());  // the take keeps its length
    std::size_t silent = 0, exact = 0;
    for (std::size_t i = 0; i < fed.size(); ++i)
    {
        if (decoded[0][i] == fed[i])
            ++exact;
        else if (decoded[0][i] == 0.0f)
            ++silent;
    }
    EXPECT_EQ(exact + silent, fed.size());  // the rest is where it was recorded
    EXPECT_EQ(silent, lost);
}

// The file an error says a take is kept as (empty when it names none).
fs::path KeptPath(const std::string& error)
{
    const std::string marker = "kept as \"";
    const std::size_t from = error.find(marker);
    if (from == std::string::npos)
        return {};
    const std::size_t start = from + marker.size();
    const std::size_t end = error.find('"', start);
    return end == std::string::npos ? fs::path() : fs::path(error.substr(start, end - start));
}

std::vector<std::vector<float>> Joined(const std::vector<std::vector<float>>& a,
                                       const std::vector<std::vector<float>>& b)
{
    auto out = a;
    for (std::size_t c = 0; c < out.size(); ++c)
        out[c].insert(out[c].end(), b[c].begin(), b[c].end());
    return out;
}

// A small disk of its own (tmpfs) for one test; skipped where this process
// may not mount one.
class SmallDisk
{
public:
    explicit SmallDisk(std::size_t bytes)
    {
        char name[] = "/tmp/vorn-small-disk-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            return;
        path = name;
        const std::string options = "size=" + std::to_string(bytes);
        mounted = ::mount("tmpfs", name, "tmpfs", 0, options.c_str()) == 0;
        reason = mounted ? "" : std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted; }
    const std::string& Reason() const { return reason; }
    const fs::path& Path() const { return path; }

private:
    fs::path path;
    bool mounted = false;
    std::string reason = "no folder";
};

// The disk fills during the take: the take so far is copied to the system's
// temporary folder and goes on there, the conversion onto the full disk
// fails and the error names the whole take; the user's Stop, sent before
// anything failed, never gives a second error.
TEST(FileEngineRecording, DiskFullThenStopGivesOneError)
{
    SmallDisk disk(256 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Reason();
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 2);
    e.Activate();
    const fs::path target = disk.Path() / "take.wav";
    ASSERT_TRUE(e.StartRecording(target.native(), OutputFormat::WavFloat));
    const auto input = Tone(2, 2.0);
    test::FeedRecording(e, input, 4096);  // 768 kB of audio for a 256 kB disk
    e.StopRecording();
    ASSERT_TRUE(PumpUntilState(e, S::Error));
    // Both the failure and the Stop have been handled once the thread is idle.
    ASSERT_TRUE(test::WaitUntilBackgroundIdle(e));
    e.HandleMessages();
    ASSERT_EQ(host.errors.size(), 1u) << host.errors.back();
    EXPECT_EQ(host.errors[0].find("No recording was open"), std::string::npos);
    e.Deactivate();
    // The take went on in the system's temporary folder when the disk filled: all of it is kept.
    const fs::path kept = KeptPath(host.errors[0]);
    ASSERT_TRUE(fs::is_regular_file(kept)) << host.errors[0];
    const auto decoded = test::DecodeFile(kept, 2, static_cast<std::uint32_t>(kRate));
    EXPECT_EQ(decoded, input);
    if (kept.parent_path() == fs::temp_directory_path())
        fs::remove(kept);
}

// The take's folder is removed during the take: the take so far lives on in
// its open file, is copied out to the system's temporary folder before that
// file is closed, and the error names the copy, which holds the whole take.
TEST(FileEngineRecording, FolderRemovedDuringTheTakeIsCopiedOut)
{
    test::ScratchFolder folder;
    const fs::path session = folder.Path() / "session";
    fs::create_directories(session);
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 2);
    e.Activate();
    const auto first = Tone(2, 1.0);
    std::vector<std::vector<float>> second{test::Noise(static_cast<std::size_t>(kRate), 0.5f, 7),
                                           test::Noise(static_cast<std::size_t>(kRate), 0.5f, 8)};
    ASSERT_TRUE(e.StartRecording((session / "take.wav").native(), OutputFormat::Flac));
    test::FeedRecording(e, first, 4096);
    ASSERT_TRUE(test::WaitUntilBackgroundIdle(e));
    fs::remove_all(session);
    test::FeedRecording(e, second, 4096);
    e.StopRecording();
    ASSERT_TRUE(PumpUntilState(e, S::Error));
    e.Deactivate();
    ASSERT_EQ(host.errors.size(), 1u);
    const fs::path kept = KeptPath(host.errors[0]);
    ASSERT_TRUE(fs::is_regular_file(kept)) << host.errors[0];
    EXPECT_EQ(kept.parent_path(), fs::temp_directory_path());
    const auto decoded = test::DecodeFile(kept, 2, static_cast<std::uint32_t>(kRate));
    const auto whole = Joined(first, second);
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_EQ(decoded[c], whole[c]) << "channel " << c;
    fs::remove(kept);
}

// The disk is full before the take starts: the folder check finds that a
// header does not reach the disk, the take goes to the system's temporary
// folder, and the error names a file that holds it.
TEST(FileEngineRecording, DiskFullBeforeTheTakeRecordsInTheTemporaryFolder)
{
    SmallDisk disk(128 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Reason();
    {
        // Filled to the last byte: pieces down to one byte until none fits.
        const int filler = ::open((disk.Path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(filler, 0);
        const std::vector<char> chunk(65536, 'x');
        for (std::size_t piece = chunk.size(); piece > 0; piece /= 2)
            while (::write(filler, chunk.data(), piece) == static_cast<ssize_t>(piece))
            {}
        ::close(filler);
    }
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 1);
    e.Activate();
    const auto input = Tone(1, 1.0);
    test::RecordSignal(e, input, disk.Path() / "take.mp3", OutputFormat::Mp3, 4096);
    EXPECT_EQ(e.GetState(), S::Error);
    e.Deactivate();
    ASSERT_EQ(host.errors.size(), 1u);
    const fs::path kept = KeptPath(host.errors[0]);
    ASSERT_FALSE(kept.empty()) << host.errors[0];
    EXPECT_EQ(kept.parent_path(), fs::temp_directory_path()) << host.errors[0];
    ExpectKept(kept, input);
    const auto decoded = test::DecodeFile(kept, 1, static_cast<std::uint32_t>(kRate));
    EXPECT_EQ(decoded[0], input[0]);
    fs::remove(kept);
}

// Runs a program (no shell) and returns its standard output.
std::string OutputOf(const std::vector<std::string>& args)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

// The host is killed during a take (five seconds written): the raw take left
// beside the target is a WAV that audiofile-info opens, holding the audio up
// to at most two seconds before the kill, exactly as recorded.
TEST(FileEngineRecording, HostKilledDuringTheTakeLeavesAWavThatOpens)
{
    test::ScratchFolder folder;
    const fs::path target = folder.Path() / "gig.flac";
    std::vector<std::vector<float>> input{test::Noise(static_cast<std::size_t>(5 * kRate), 0.5f, 11),
                                          test::Noise(static_cast<std::size_t>(5 * kRate), 0.5f, 12)};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0)
    {
        // The host: records, waits until the engine has written it all, says so and waits to be killed.
        ::close(ready[0]);
        Lv2AudioFileProcessor e(nullptr, kRate, 2);
        e.Activate();
        e.StartRecording(target.native(), OutputFormat::Flac);
        test::FeedRecording(e, input, 4096);
        test::WaitUntilBackgroundIdle(e);
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool written = ::read(ready[0], &byte, 1) == 1;
    ::kill(host, SIGKILL);
    int status = 0;
    ::waitpid(host, &status, 0);
    ::close(ready[0]);
    ASSERT_TRUE(written);

    const auto raws = test::FilesStartingWith(folder.Path(), "temp_");
    ASSERT_EQ(raws.size(), 1u);
    const fs::path raw = raws[0];
    EXPECT_EQ(raw.extension(), ".wav");
    const std::string info = OutputOf({VORN_AUDIOFILE_INFO, raw.native()});
    const std::size_t at = info.find("frames=");
    ASSERT_NE(at, std::string::npos) << info;
    const auto frames = std::stoull(info.substr(at + 7));
    EXPECT_GE(frames, static_cast<unsigned long long>(3 * kRate)) << info;
    EXPECT_LE(frames, input[0].size()) << info;
    const auto decoded = test::DecodeFile(raw, 2, static_cast<std::uint32_t>(kRate));
    for (std::size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ(decoded[c].size(), frames);
        EXPECT_TRUE(std::equal(decoded[c].begin(), decoded[c].end(), input[c].begin())) << "channel " << c;
    }
}

}  // namespace
}  // namespace vorn
