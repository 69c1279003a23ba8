// Hostile and broken input, one table: each gives its error text or its
// refusal, nothing throws, the background thread lives and the next cue plays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/tests/DecoderTestSupport.h"
#include "audiofile/tests/FileEngineTestSupport.h"
#include "audiofile/tests/ProgramSeam.h"
#include "audiofile/tests/RecordedFiles.h"
#include "framework/util/tests/ScratchFolder.h"
#include "testsupport/Signals.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using S = ProcessorState;
using test::PumpUntil;
using test::PumpUntilState;

constexpr double kRate = 48000;

// Builds a path of exactly the given number of bytes. The 4 is for ".wav": with a folder of 20
// bytes including the slash, 1023 leaves 999 letters. The length must be at least the folder's
// plus 4, since the unsigned subtraction would wrap below that.
std::string LongPath(const fs::path& folder, std::size_t length)
{
    std::string path = folder.native() + "/";
    path += std::string(length - path.size() - 4, 'a') + ".wav";
    return path;
}

// A valid loop text padded with spaces to `length` bytes.
std::string LoopText(std::size_t length)
{
    // The outer brace is left open here and closed after the padding, which is what the 1 below
    // allows for. These are 34 bytes, so a text of 1023 gets 988 spaces and one brace.
    std::string json = "{\"loopParameters\": {\"start\": 0.25}";
    json += std::string(length - json.size() - 1, ' ') + "}";
    return json;
}

// The engine holds a pointer to the host and is declared after it, so it is built later and
// destroyed earlier. It is deactivated in the destructor's body, while the other members still
// exist.
struct Fixture
{
    Fixture() : engine(&host, kRate, 2)
    {
        good = folder.Path() / "good.wav";
        test::WriteFloatWav(good, {test::Noise(24000, 0.5f, 1), test::Noise(24000, 0.5f, 2)},
                            static_cast<std::uint32_t>(kRate));
        engine.Activate();
    }
    ~Fixture() { engine.Deactivate(); }

    // The thread lives and the next cue plays, from its first frame.
    void ExpectNextCuePlays()
    {
        // Leaves the state in which the case ended, often Error, before the new cue.
        engine.SetState(S::Idle);
        engine.CuePlayback(good.c_str(), 0, false);
        ASSERT_TRUE(PumpUntilState(engine, S::Playing));
        const auto out = test::PlayFrames(engine, 4800, 480);
        // The same length, level and seed as the file's first channel give the same noise again.
        // The file holds floats, so the output has to match exactly, and a cue that starts one
        // frame late fails.
        const auto expected = test::Noise(24000, 0.5f, 1);
        EXPECT_EQ(out[0], std::vector<float>(expected.begin(), expected.begin() + 4800));
    }

    test::ScratchFolder folder;
    fs::path good;
    test::RecordingHost host;
    Lv2AudioFileProcessor engine;
};

struct BadCase
{
    const char* name;
    // Acts; returns the start of the text the host must have been given last ("" for none).
    std::function<std::string(Fixture&)> act;
    S state;  // the state it leaves
};

class FileEngineBadInput : public testing::TestWithParam<BadCase>
{};

TEST_P(FileEngineBadInput, GivesItsTextAndTheNextCuePlays)
{
    Fixture f;
    const BadCase& c = GetParam();
    const std::string text = c.act(f);
    // The result is not checked here, because the comparison below also reports which state the
    // engine was in if the wait ran out.
    PumpUntil(f.engine, [&] { return f.engine.GetState() == c.state; });
    EXPECT_EQ(f.engine.GetState(), c.state);
    if (text.empty())
        EXPECT_TRUE(f.host.errors.empty()) << f.host.errors.front();
    else
    {
        ASSERT_FALSE(f.host.errors.empty());
        // Searching backwards from position 0 can match only at the start, so this compares just
        // the beginning of the message. A case may leave out an ending that varies.
        EXPECT_EQ(f.host.errors.back().rfind(text, 0), 0u) << f.host.errors.back();
    }
    f.ExpectNextCuePlays();
}

const BadCase kBadCases[] = {
    {"PathOf1023BytesIsCarried",
     [](Fixture& f) {
         const std::string path = LongPath(f.folder.Path(), 1023);
         EXPECT_TRUE(f.engine.CuePlayback(path.c_str(), 0, true));
         // The words before the path take 16 bytes, so the expected text is cut to 1023 bytes in
         // all: 16 and the first 1007 of the path.
         return "File not found: " + path.substr(0, 1023 - 16);
     },
     S::Error},
    {"PathOf1024BytesIsRefused",
     [](Fixture& f) {
         EXPECT_FALSE(f.engine.CuePlayback(LongPath(f.folder.Path(), 1024).c_str(), 0, true));
         EXPECT_FALSE(f.engine.StartRecording(LongPath(f.folder.Path(), 1024), OutputFormat::Wav16));
         EXPECT_FALSE(f.engine.SetLoopParameters(LongPath(f.folder.Path(), 1024), ""));
         // One error from each of the three entry points. They refuse at once, so the state is
         // still Idle.
         EXPECT_EQ(f.host.errors.size(), 3u);
         return std::string("Filename too long.");
     },
     S::Idle},
    {"Fifo",
     [](Fixture& f) {
         const fs::path fifo = f.folder.Path() / "fifo.wav";
         ::mkfifo(fifo.c_str(), 0644);
         // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
         // The file type has to be checked before anything opens it.
         f.engine.CuePlayback(fifo.c_str(), 0, true);
         return "Not a regular file: " + fifo.native();
     },
     S::Error},
    {"Directory",
     [](Fixture& f) {
         const fs::path folder = f.folder.Path() / "folder.wav";
         fs::create_directory(folder);
         f.engine.CuePlayback(folder.c_str(), 0, true);
         return "Not a regular file: " + folder.native();
     },
     S::Error},
    {"MissingFile",
     [](Fixture& f) {
         const fs::path missing = f.folder.Path() / "missing.wav";
         f.engine.CuePlayback(missing.c_str(), 0, true);
         return "File not found: " + missing.native();
     },
     S::Error},
    {"LoopTextOf1023BytesIsAccepted",
     [](Fixture& f) {
         EXPECT_TRUE(f.engine.SetLoopParameters(f.good.native(), LoopText(1023)));
         EXPECT_TRUE(PumpUntilState(f.engine, S::Paused));
         EXPECT_EQ(f.engine.GetPosition(), 12000u);  // the text's start, 0.25 s
         EXPECT_EQ(f.host.Stored(f.good.native()), LoopText(1023));
         f.host.Store(f.good.native(), "");  // the next cue plays from the file's start
         return std::string();
     },
     S::Paused},
    {"LoopTextOf1024BytesIsRefused",
     [](Fixture& f) {
         EXPECT_FALSE(f.engine.SetLoopParameters(f.good.native(), LoopText(1024)));
         // The text is refused before it reaches the host's store, so no setting is saved that
         // could not be carried.
         EXPECT_EQ(f.host.Saves(), 0);
         return std::string("Command size exceeds structure size");
     },
     S::Idle},
    {"LoopTextOf2081BytesIsRefused",
     [](Fixture& f) {
         EXPECT_FALSE(f.engine.SetLoopParameters(f.good.native(), LoopText(2081)));
         return std::string("Command size exceeds structure size");
     },
     S::Idle},
    {"LoopTextThatIsNotJson",
     [](Fixture& f) {
         // The text is well-formed, but loopEnable is a number where the stored loop further down
         // has true. Only the start of the message is fixed here, as the rest is the parser's
         // detail.
         f.engine.SetLoopParameters(f.good.native(), "{\"loopParameters\": {\"loopEnable\": 1}}");
         return std::string("Failed to parse loop settings: ");
     },
     S::Error},
    {"FileShortenedBetweenCues",
     [](Fixture& f) {
         const fs::path file = f.folder.Path() / "shrinks.wav";
         test::WriteFloatWav(file, {test::Noise(480000, 0.5f, 3)}, 48000);  // 10 s
         // The loop from 6 to 8 s fits the file of 10 s but lies wholly beyond the end of the
         // later one of 5 s. The second cue has to drop it with one error and still reach Paused.
         f.host.Store(file.native(), "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 6, \"loopEnd\": 8}}");
         f.engine.CuePlayback(file.c_str(), 0, true);
         EXPECT_TRUE(PumpUntilState(f.engine, S::Paused));
         EXPECT_EQ(f.engine.GetLoopInfo().loopType, 1);
         fs::remove(file);
         test::WriteFloatWav(file, {test::Noise(240000, 0.5f, 3)}, 48000);  // 5 s now
         f.engine.CuePlayback(file.c_str(), 0, true);
         // The duration is awaited first because the engine is already Paused from the first cue.
         // Waiting for the state alone could succeed before the second cue has been handled.
         EXPECT_TRUE(PumpUntil(f.engine, [&] { return f.engine.GetDuration() == 5.0; }));
         EXPECT_TRUE(PumpUntilState(f.engine, S::Paused));
         EXPECT_EQ(f.engine.GetLoopInfo().loopType, 0);
         EXPECT_EQ(f.host.errors.size(), 1u);
         // The engine's own message is handed back, so its wording is not fixed; the count above
         // is the real check. The placeholder makes a missing message fail, since an empty text
         // would mean that no error is expected.
         return f.host.errors.empty() ? std::string("(none)") : f.host.errors.back();
     },
     S::Paused},
    {"StalledDecoder",
     [](Fixture& f) {
         test::ProgramSeamReset reset;
         test::SetFfmpegProgram(test::WriteStandIn(f.folder.Path(), "hanging-ffmpeg", {"--hang"}).native());
         f.engine.CuePlayback(f.good.c_str(), 0, true);
         // The cue waits on the stalled decoder; the next cue abandons it.
         for (int i = 0; i < 50; ++i)
         {
             // Keeps handling messages for at least 50 * 2 = 100 ms, long enough to show that the
             // cue stays pending without an error.
             f.engine.HandleMessages();
             std::this_thread::sleep_for(std::chrono::milliseconds(2));
         }
         EXPECT_EQ(f.engine.GetState(), S::CuePausing);
         // Only decoders started from now on use the real program. The stalled one is still
         // running when the next cue comes.
         test::SetFfmpegProgram("");
         return std::string();
     },
     S::CuePausing},
    {"TargetFolderThatCannotBeWritten",
     [](Fixture& f) {
         // A folder inside a file: nothing can be created there.
         const fs::path notAFolder = f.folder.Path() / "file";
         // A regular file in the place of a folder makes creation fail for root too, which
         // permission bits would not do.
         std::ofstream(notAFolder) << "x";
         const std::string stem = "take-" + std::to_string(::getpid());  // unique in the shared folder
         const fs::path target = notAFolder / (stem + ".wav");
         const auto input = test::Sine(440, kRate, 24000);
         EXPECT_TRUE(f.engine.StartRecording(target.native(), OutputFormat::Wav16));
         test::FeedRecording(f.engine, {input, input});
         f.engine.StopRecording();
         EXPECT_TRUE(PumpUntilState(f.engine, S::Error));
         const fs::path kept = fs::temp_directory_path() / (stem + "-raw.wav");
         // The raw recording must hold the input sample for sample, although the requested 16-bit
         // file could not be made. It is decoded before the removal below, as it lies outside the
         // scratch folder.
         EXPECT_EQ(test::DecodeFile(kept, 2, 48000)[0], input);
         std::error_code ignored;
         fs::remove(kept, ignored);
         return "Background thread error: The recording is kept as \"" + kept.native() + "\". Cannot create " +
                target.native() + ": Not a directory";
     },
     S::Error},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, FileEngineBadInput, testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
