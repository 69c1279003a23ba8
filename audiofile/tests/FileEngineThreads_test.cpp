// The two threads under pressure: a thousand cues, seeks, loop changes and
// takes in quick succession (for ThreadSanitizer, and for the leak check of
// the AddressSanitizer pass: every pool buffer comes home), and Deactivate
// returning from every state.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "audiofile/tests/DecoderTestSupport.h"
#include "audiofile/tests/FileEngineTestSupport.h"
#include "audiofile/tests/RecordedFiles.h"
#include "framework/util/tests/ScratchFolder.h"
#include "testsupport/Signals.h"

namespace vorn {
namespace {

using S = ProcessorState;

// At 8000 frames a second the 30 s file is 240000 frames, and a block of 256 lasts 32 ms.
constexpr double kRate = 8000;

TEST(FileEngineThreads, AThousandTransportChangesLeaveNoBufferBehind)
{
    test::ScratchFolder folder;
    test::RecordingHost host;
    const auto e = std::make_unique<Lv2AudioFileProcessor>(&host, kRate, 2);
    const std::size_t fileFrames = static_cast<std::size_t>(30 * kRate);
    e->Test_SetFileData(test::Noise(fileFrames, 0.5f, 1), test::Noise(fileFrames, 0.5f, 2));
    e->Activate();

    // A fixed seed repeats the draws from run to run; how the background thread interleaves with
    // them still varies.
    std::mt19937 random(12345);
    std::vector<float> left(256), right(256);
    const std::vector<float> input = test::Sine(440, kRate, 256);
    // With the start left at 0, the four loop texts cover the kinds LoopSettings_test.cpp tells
    // apart: 1 to 2 s is type 1, 2 to 15 s type 2, 12 to 14 s type 3, and the NaN start is
    // refused, so the file plays without a loop.
    const char* loops[] = {
        "",
        "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 1, \"loopEnd\": 2}}",
        "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 2, \"loopEnd\": 15}}",
        "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": 12, \"loopEnd\": 14}}",
        "{\"loopParameters\": {\"loopEnable\": true, \"loopStart\": NaN, \"loopEnd\": 14}}",
    };
    int takes = 0;
    for (int op = 0; op < 1000; ++op)
    {
        // Draws 6 to 9 change nothing, so four operations in ten just let the engine run on in
        // whatever state it has reached.
        switch (random() % 10)
        {
        case 0:
        case 1: e->CuePlayback("file", random() % fileFrames, random() % 2 == 0); break;
        case 2: e->SetLoopParameters("file", loops[random() % 5]); break;
        case 3: e->Play(); break;
        case 4: e->Stop(); break;
        case 5:
            // One operation in 80 tries a take, about a dozen in the whole run. Only a start that
            // returns true is counted, because the totals at the end are compared with this
            // number.
            if (random() % 8 == 0 && takes < 20)
            {
                // A take now and then (each one starts a conversion).
                if (e->StartRecording((folder.Path() / "take.wav").native(), OutputFormat::WavFloat))
                    ++takes;
            }
            else
                e->Pause();
            break;
        default: break;
        }
        // A few blocks between changes.
        for (int b = 0; b < static_cast<int>(random() % 4); ++b)
        {
            // The bound of this loop is drawn again at each check, so at most three rounds run.
            // Record and Play are both called whatever the state, so each has to cope with states
            // that are not its own.
            e->HandleMessages();
            e->Record(input.data(), input.data(), 1.0f, input.size());
            e->Play(left.data(), right.data(), left.size());
        }
    }
    e->Stop();
    // A take may still be finishing after Stop. PumpUntil keeps calling HandleMessages so that its
    // completion can arrive before Deactivate and be counted below.
    test::PumpUntil(*e, [&] { return e->GetState() != S::Recording && e->GetState() != S::StoppingRecording; });
    e->Deactivate();
    EXPECT_EQ(e->PoolFreeCount(), e->PoolAllocatedCount());
    // Every take that was started was saved, each under its own name.
    const std::size_t saved = test::FilesStartingWith(folder.Path(), "take").size();
    // Every take asks for the same take.wav, so the numbers agree only if no take replaces an
    // earlier one.
    EXPECT_EQ(saved, static_cast<std::size_t>(takes));
    EXPECT_EQ(host.completed.size(), static_cast<std::size_t>(takes));
}

struct DeactivateCase
{
    const char* name;
    // Receives an activated engine and the scratch folder, and returns with the engine in the
    // state to be left.
    std::function<void(Lv2AudioFileProcessor&, const std::filesystem::path&)> reach;
};

class FileEngineDeactivate : public testing::TestWithParam<DeactivateCase>
{};

TEST_P(FileEngineDeactivate, ReturnsFromEveryState)
{
    test::ScratchFolder folder;
    test::RecordingHost host;
    Lv2AudioFileProcessor e(&host, kRate, 2);
    e.Test_SetFileData(test::Noise(static_cast<std::size_t>(20 * kRate), 0.5f, 1), {});
    e.Activate();
    GetParam().reach(e, folder.Path());
    const auto took = test::RunWithWatchdog([&] { e.Deactivate(); }, test::kWatchdog);
    ASSERT_TRUE(took.has_value()) << "Deactivate did not return";
    EXPECT_EQ(e.GetState(), S::Idle);
    EXPECT_EQ(e.PoolFreeCount(), e.PoolAllocatedCount());
}

// Rows for lasting states wait with PumpUntilState. CuePausing and StoppingRecording return
// straight after the request, so Deactivate meets work that is still under way.
const DeactivateCase kDeactivateCases[] = {
    {"Idle", [](auto&, const auto&) {}},
    {"CuePausing", [](auto& e, const auto&) { e.CuePlayback("file", 0, true); }},
    {"Paused",
     [](auto& e, const auto&) {
         e.CuePlayback("file", 0, true);
         test::PumpUntilState(e, S::Paused);
     }},
    {"Playing",
     [](auto& e, const auto&) {
         e.CuePlayback("file", 0, false);
         test::PumpUntilState(e, S::Playing);
     }},
    {"Error",
     [](auto& e, const auto&) {
         // A number where loopEnable needs a boolean is refused by the settings parser, which is
         // what brings on Error.
         e.SetLoopParameters("file", "{\"loopParameters\": {\"loopEnable\": 1}}");
         test::PumpUntilState(e, S::Error);
     }},
    {"Recording",
     [](auto& e, const auto& folder) { e.StartRecording((folder / "take.wav").native(), OutputFormat::Flac); }},
    {"StoppingRecording",
     [](auto& e, const auto& folder) {
         e.StartRecording((folder / "take.wav").native(), OutputFormat::Mp3);
         const auto input = test::Sine(440, kRate, 8000);
         test::FeedRecording(e, {input, input});
         e.StopRecording();
     }},
};

// The row's name becomes part of the test's name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(States, FileEngineDeactivate, testing::ValuesIn(kDeactivateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
