// Playback of real files through the real decoder: a WAV streamed and looped
// (the long loop with its look-ahead decoder, the short loop after a long
// lead-in) gives exactly what the loop's definition says, frame for frame over
// five rounds, and an MP3 made by ffmpeg plays what ffmpeg decodes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/tests/FileEngineTestSupport.h"
#include "audiofile/tests/RecordedFiles.h"
#include "framework/util/tests/ScratchFolder.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/Signals.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using S = ProcessorState;
using test::PumpUntilState;

constexpr double kRate = 48000;

struct FileCase
{
    const char* name;
    const char* loopJson;  // empty: no loop
    int loopType;
    // The loop rows play to the loop's end and then five loop lengths: 14 + 5 * 12 = 74 s and 23 +
    // 5 * 3 = 38 s. The row without a loop plays 36.5 s, half a second more than the 36 s file
    // holds, so that it runs past the end.
    double seconds;  // how long to play
};

class FileEngineFiles : public testing::TestWithParam<FileCase>
{};

TEST_P(FileEngineFiles, WavPlaysFrameForFrame)
{
    const FileCase& c = GetParam();
    static test::ScratchFolder folder;
    // The signals are static because making 1,728,000 noise frames per channel is needed only once
    // for the rows of a run. The seeds differ, so swapped channels would not pass.
    static const std::vector<float> left = test::Noise(static_cast<std::size_t>(36 * kRate), 0.7f, 11);
    static const std::vector<float> right = test::Noise(static_cast<std::size_t>(36 * kRate), 0.7f, 12);
    const fs::path file = folder.Path() / "source.wav";
    // The first row to run writes the file; later rows in the same process find it in the shared
    // static folder.
    if (!fs::exists(file))
        test::WriteFloatWav(file, {left, right}, static_cast<std::uint32_t>(kRate));

    // Declared before the engine, which keeps working with this pointer, so that the host is
    // destroyed after it.
    test::RecordingHost host;
    // The settings must be with the host, under the file's own path, before the cue, because
    // CuePlayback carries none itself.
    host.Store(file.native(), c.loopJson);
    Lv2AudioFileProcessor e(&host, kRate, 2);
    e.Activate();
    e.CuePlayback(file.c_str(), 0, false);
    ASSERT_TRUE(PumpUntilState(e, S::Playing));
    // The reference below is built from the frame numbers the engine reports, so they are read
    // once the cue is in and the engine plays.
    const LoopControlInfo info = e.GetLoopInfo();
    ASSERT_EQ(info.loopType, c.loopType);
    const auto frames = static_cast<std::size_t>(c.seconds * kRate);
    const auto out = test::PlayFrames(e, frames, 256);
    if (c.loopType != 0)
    {
        EXPECT_EQ(e.GetState(), S::Playing);
    }
    // Exact equality of floats is meant: the WAV holds float samples at the engine's own rate. In
    // the row without a loop, the last 24,000 frames compared lie past the file's end.
    EXPECT_EQ(out[0], test::LoopReference(left, info, frames));
    EXPECT_EQ(out[1], test::LoopReference(right, info, frames));
    if (c.loopType == 0)
    {
        // Played to its end: rewound and paused.
        ASSERT_TRUE(PumpUntilState(e, S::Paused))
            << static_cast<int>(e.GetState()) << " " << (host.errors.empty() ? "" : host.errors.back());
        EXPECT_EQ(e.GetPosition(), 0u);
    }
    e.Deactivate();
}

INSTANTIATE_TEST_SUITE_P(
    Wav, FileEngineFiles,
    testing::Values(FileCase{"WholeFile", "", 0, 36.5},
                    FileCase{"LongLoopFiveRounds",
                             "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 2, \"loopEnd\": 14}}", 2,
                             14 + 5 * 12},
                    FileCase{"ShortLoopAfterLeadInFiveRounds",
                             "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 20, \"loopEnd\": 23}}", 3,
                             23 + 5 * 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileEngineFilesMp3, PlaysWhatTheDecoderGives)
{
    test::ScratchFolder folder;
    const fs::path mp3 = folder.Path() / "tone.mp3";
    const std::string ffmpeg = "/usr/bin/ffmpeg";
    if (!test::HasEncoder(ffmpeg, "libmp3lame", (folder.Path() / "encoders.txt").native()))
        GTEST_SKIP() << "no " << ffmpeg << " with an MP3 encoder: the MP3 case is not checked";
    ASSERT_EQ(test::RunProgram({ffmpeg, "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                                "-ac", "2", "-ar", "48000", "-codec:a", "libmp3lame", "-qscale:a", "2", mp3.native()}),
              0);
    // The decoded length, not 3 * 48000, sets how many frames are played, since MP3 codes whole
    // frames and may pad the tone. The duration check below allows 0.1 s for the same reason.
    const auto decoded = test::DecodeFile(mp3, 2, static_cast<std::uint32_t>(kRate));

    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 2);
    e.Activate();
    e.CuePlayback(mp3.c_str(), 0, false);
    ASSERT_TRUE(PumpUntilState(e, S::Playing));
    EXPECT_NEAR(e.GetDuration(), 3.0, 0.1);
    const auto out = test::PlayFrames(e, decoded[0].size(), 512);
    EXPECT_EQ(out[0], decoded[0]);
    EXPECT_EQ(out[1], decoded[1]);
    e.Deactivate();
}

}  // namespace
}  // namespace vorn
