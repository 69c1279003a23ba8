// The tuner, loaded from the laid-out bundle through its Turtle and run in the
// test host: plucked open strings and fretted notes read at their true octave
// within 0.05 semitone with a threaded, a synchronous and no worker; the
// reference A and its clamp; silence and the threshold; six readings in a row
// before a note shows; a refused request asked again next interval; a job the
// host holds through deactivate and activate; the note port reconnected; the
// mute ramp; recovery from non-finite input; bad control values; and the
// checks of real hosts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plugins/effects/analysis/VornTuner.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::effects::test {
namespace {

using namespace vorn::test;

using host::InstanceOptions;
using host::PluginInstance;
using host::WorkerMode;
using tuner_ports::kPlugin;

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 64;
// Blocks from one request to the next at 48 kHz in blocks of 64: 3200 samples
// of countdown, then the block that asks.
constexpr std::uint64_t kBlocksPerJob = 51;

double Note(double hz, double reference = 440.0)
{
    return 69.0 + 12.0 * std::log2(hz / reference);
}

InstanceOptions Options(WorkerMode worker = WorkerMode::Synchronous, double rate = kRate)
{
    InstanceOptions o;
    o.sampleRate = rate;
    o.worker = worker;
    return o;
}

// The note shown after each block of `input`. With a threaded worker each job
// is finished before the next block, so the result is the same in every mode.
std::vector<float> NotesAfterEachBlock(PluginInstance& p, const std::vector<float>& input,
                                       const std::function<void(std::uint64_t)>& before = {})
{
    std::vector<float> notes;
    Process(p, input, kBlock, [&](std::uint64_t b) {
        if (before)
            before(b);
        if (b > 0)
        {
            if (p.GetWorker().Mode() != WorkerMode::None)
                p.GetWorker().WaitIdle();
            notes.push_back(p.Control("note"));
        }
    });
    notes.push_back(p.Control("note"));
    return notes;
}

class TunerTest : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(MainBundle()); }
};

TEST_F(TunerTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(kPlugin);
}

struct Tone
{
    const char* name;
    double hz;
};
constexpr Tone kStrings[] = {
    {"E2", 82.41},  {"A2", 110.0}, {"D3", 146.83}, {"G3", 196.0},  {"B3", 246.94},
    {"E4", 329.63}, {"A3", 220.0}, {"C4", 261.63}, {"E5", 659.26},
};

// At the lowest threshold the note stands from the eighth response to the
// fifteenth (1 s) at least, and whatever note shows is the string's own.
void ExpectReads(PluginInstance& p, const std::vector<float>& input, double expectedNote)
{
    p.SetControl("threshold", -60.0f);
    const std::vector<float> notes = NotesAfterEachBlock(p, input);
    for (std::size_t b = 0; b < notes.size(); ++b)
    {
        if (b > 8 * kBlocksPerJob + 1 && b <= 15 * kBlocksPerJob)
        {
            ASSERT_NE(notes[b], -1.0f) << "after block " << b;
        }
        if (notes[b] != -1.0f)
        {
            ASSERT_NEAR(notes[b], expectedNote, 0.05) << "after block " << b;
        }
    }
}

TEST_F(TunerTest, PluckedStringsReadAtTheirTrueOctaveInEveryWorkerMode)
{
    for (const WorkerMode mode : {WorkerMode::Threaded, WorkerMode::Synchronous, WorkerMode::None})
        for (const Tone& t : kStrings)
        {
            SCOPED_TRACE(testing::Message() << t.name << ", worker " << host::WorkerModeName(mode));
            PluginInstance p(MainHost(), kPlugin.uri, Options(mode));
            ExpectReads(p, PluckedNote(t.hz, kRate, 2 * 48000), Note(t.hz));
        }
}

TEST_F(TunerTest, A440ReadsAsNote69AtOtherHostRates)
{
    for (const double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        PluginInstance p(MainHost(), kPlugin.uri, Options(WorkerMode::Synchronous, rate));
        const std::vector<float> notes = NotesAfterEachBlock(p, Sine(440.0, rate, 2 * 48000, 0.5));
        EXPECT_NEAR(notes.back(), 69.0, 0.05);
    }
}

TEST_F(TunerTest, TheReferenceMovesTheNoteAndIsClampedToItsRange)
{
    struct Case
    {
        float reference;
        double expected;
    };
    const Case cases[] = {{440.0f, 69.0},
                          {425.0f, Note(440.0, 425.0)},
                          {455.0f, Note(440.0, 455.0)},
                          {500.0f, Note(440.0, 455.0)},
                          {100.0f, Note(440.0, 425.0)}};
    EXPECT_NEAR(cases[1].expected, 69.60, 0.005);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reference);
        PluginInstance p(MainHost(), kPlugin.uri, Options());
        p.SetControl("reference", c.reference);
        EXPECT_NEAR(NotesAfterEachBlock(p, Sine(440.0, kRate, 48000, 0.5)).back(), c.expected, 0.05);
    }
}

TEST_F(TunerTest, SilenceAndTonesAtOrBelowTheThresholdShowNoNote)
{
    PluginInstance quiet(MainHost(), kPlugin.uri, Options());
    for (const float note : NotesAfterEachBlock(quiet, std::vector<float>(48000, 0.0f)))
        ASSERT_EQ(note, -1.0f);

    // A 0.5 tone is -6 dB: under a threshold of 0 dB and of anything above it.
    for (const float threshold : {0.0f, 12.0f})
    {
        SCOPED_TRACE(threshold);
        PluginInstance p(MainHost(), kPlugin.uri, Options());
        p.SetControl("threshold", threshold);
        for (const float note : NotesAfterEachBlock(p, Sine(440.0, kRate, 48000, 0.5)))
            ASSERT_EQ(note, -1.0f);
    }
}

TEST_F(TunerTest, FivePitchedReadingsAfterNoneShowNoNoteAndTheSixthShowsIt)
{
    // A steady tone over the threshold only from block 600 on: every frame
    // analysed from then on holds the whole tone.
    PluginInstance p(MainHost(), kPlugin.uri, Options());
    p.SetControl("threshold", 0.0f);
    std::vector<float> shown;  // the note after each response
    std::uint64_t responses = 0;
    const std::vector<float> input = Sine(440.0, kRate, 1200 * kBlock, 0.5);
    Process(p, input, kBlock, [&](std::uint64_t b) {
        if (b == 600)
            p.SetControl("threshold", -60.0f);
        if (p.GetWorker().Responses() != responses)
        {
            responses = p.GetWorker().Responses();
            shown.push_back(p.Control("note"));
        }
    });
    std::size_t firstAnalysed = 0;
    while (firstAnalysed < shown.size() && firstAnalysed * kBlocksPerJob < 600)
        ++firstAnalysed;
    ASSERT_LT(firstAnalysed + 6, shown.size());
    for (std::size_t j = 0; j < firstAnalysed + 5; ++j)
        EXPECT_EQ(shown[j], -1.0f) << "response " << j;
    EXPECT_NEAR(shown[firstAnalysed + 5], 69.0, 0.05);
}

TEST_F(TunerTest, ARefusedRequestIsAskedAgainOneIntervalLater)
{
    InstanceOptions o = Options();
    o.refuseRequests = 1;
    PluginInstance p(MainHost(), kPlugin.uri, o);
    const std::vector<float> notes = NotesAfterEachBlock(p, Sine(440.0, kRate, 20 * kBlocksPerJob * kBlock, 0.5));
    EXPECT_EQ(p.GetWorker().Refused(), 1u);
    // The first request (block 0) was refused; the next came one interval on,
    // and one every interval after it.
    EXPECT_EQ(p.GetWorker().Scheduled(), 19u);
    EXPECT_NEAR(notes.back(), 69.0, 0.05);

    // A host that refuses everything: no note, no harm.
    PluginInstance refusing(MainHost(), kPlugin.uri, Options(WorkerMode::Refusing));
    for (const float note : NotesAfterEachBlock(refusing, Sine(440.0, kRate, 48000, 0.5)))
        ASSERT_EQ(note, -1.0f);
    EXPECT_GT(refusing.GetWorker().Refused(), 10u);
}

// A host that refuses the worker's reply: the analyses go on, one every
// interval, and the note shows.
TEST_F(TunerTest, AReplyTheHostRefusesDoesNotStopTheAnalyses)
{
    InstanceOptions o = Options();
    o.refuseReplies = 1;
    PluginInstance p(MainHost(), kPlugin.uri, o);
    const std::vector<float> notes = NotesAfterEachBlock(p, Sine(440.0, kRate, 20 * kBlocksPerJob * kBlock, 0.5));
    EXPECT_EQ(p.GetWorker().Scheduled(), 20u);
    EXPECT_NEAR(notes.back(), 69.0, 0.05);
}

TEST_F(TunerTest, AJobHeldThroughDeactivateAndActivateGivesOneCorrectResponse)
{
    PluginInstance p(MainHost(), kPlugin.uri, Options(WorkerMode::Held));
    p.Activate();
    const std::vector<float> tone = Sine(440.0, kRate, 2000 * kBlock, 0.5);
    std::size_t at = 0;
    auto block = [&] {
        std::copy_n(tone.begin() + static_cast<std::ptrdiff_t>(at), kBlock, p.AudioIn(0));
        at += kBlock;
        p.Run(kBlock);
    };
    // Jobs released as they come until the note shows.
    while (p.Control("note") < 0.0f && at < 1000 * kBlock)
    {
        block();
        if (p.GetWorker().Pending() > 0)
        {
            p.GetWorker().Release(1);
            ASSERT_TRUE(p.GetWorker().WaitIdle());
        }
    }
    ASSERT_NEAR(p.Control("note"), 69.0, 0.05);
    // The next job waits; the host deactivates and activates meanwhile.
    while (p.GetWorker().Pending() == 0)
        block();
    const std::uint64_t scheduled = p.GetWorker().Scheduled();
    p.Deactivate();
    p.Activate();
    for (int i = 0; i < 5 * static_cast<int>(kBlocksPerJob); ++i)
        block();
    EXPECT_EQ(p.GetWorker().Scheduled(), scheduled) << "a second job was started beside the held one";
    const std::uint64_t responses = p.GetWorker().Responses();
    p.GetWorker().Release(1);
    ASSERT_TRUE(p.GetWorker().WaitIdle());
    block();
    EXPECT_EQ(p.GetWorker().Responses(), responses + 1);
    EXPECT_NEAR(p.Control("note"), 69.0, 0.05);
}

TEST_F(TunerTest, AReconnectedNotePortShowsTheNoteNeverWhatTheOldBufferHeld)
{
    PluginInstance p(MainHost(), kPlugin.uri, Options());
    const std::uint32_t notePort = *p.PortIndex("note");
    p.Activate();
    float oldBuffer = 0.0f;
    p.ConnectPortRaw(notePort, &oldBuffer);
    const std::vector<float> tone = Sine(440.0, kRate, 48000, 0.5);
    for (std::size_t at = 0; at + kBlock <= tone.size(); at += kBlock)
    {
        std::copy_n(tone.begin() + static_cast<std::ptrdiff_t>(at), kBlock, p.AudioIn(0));
        p.Run(kBlock);
    }
    ASSERT_NEAR(oldBuffer, 69.0, 0.05);
    oldBuffer = 1e9f;
    float newBuffer = std::numeric_limits<float>::quiet_NaN();
    p.ConnectPortRaw(notePort, &newBuffer);
    EXPECT_NEAR(newBuffer, 69.0, 0.05);
    p.Run(kBlock);
    EXPECT_NEAR(newBuffer, 69.0, 0.05);

    // Unconnected while results come: the last one shows on connection.
    p.ConnectPortRaw(notePort, nullptr);
    std::fill_n(p.AudioIn(0), kBlock, 0.0f);
    for (int i = 0; i < 3 * static_cast<int>(kBlocksPerJob); ++i)
        p.Run(kBlock);
    float later = 5.0f;
    p.ConnectPortRaw(notePort, &later);
    EXPECT_EQ(later, -1.0f);
}

TEST_F(TunerTest, MuteRampsTheOutputDownOverATenthOfASecondAndBack)
{
    PluginInstance p(MainHost(), kPlugin.uri, Options());
    const std::vector<float> dc(48000, 1.0f);
    std::vector<float> out = Process(p, dc, kBlock, [&](std::uint64_t b) {
        if (b == 100)
            p.SetControl("mute", 1.0f);
        if (b == 200)
            p.SetControl("mute", 0.0f);
        if (b == 420)
            p.SetControl("mute", 1.0f);  // back up and down again mid-ramp
        if (b == 450)
            p.SetControl("mute", 0.0f);
    });
    const std::size_t down = 100 * kBlock, up = 200 * kBlock;
    for (std::size_t i = 0; i < down; ++i)
        ASSERT_EQ(out[i], 1.0f) << i;  // unmuted: the input exactly
    EXPECT_NEAR(out[down + 2399], 0.5f, 1e-3f);
    EXPECT_EQ(out[down + 4799], 0.0f);
    EXPECT_EQ(out[up - 1], 0.0f);
    EXPECT_NEAR(out[up + 2399], 0.5f, 1e-3f);
    EXPECT_EQ(out[up + 4799], 1.0f);
    // Muted again at block 420, unmuted 30 blocks (1920 samples) in: the ramp
    // turns back up from 0.6 and reaches 1 a full ramp later.
    EXPECT_NEAR(out[450 * kBlock - 1], 0.6f, 1e-3f);
    EXPECT_EQ(out[450 * kBlock + 4799], 1.0f);
    // Muted from the start: silence at once.
    PluginInstance muted(MainHost(), kPlugin.uri, Options());
    muted.SetControl("mute", 1.0f);
    for (const float x : Process(muted, std::vector<float>(4096, 1.0f)))
        ASSERT_EQ(x, 0.0f);
}

TEST_F(TunerTest, NonFiniteInputShowsNoNoteAndReadingResumesOnCleanInput)
{
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(bad);
        PluginInstance p(MainHost(), kPlugin.uri, Options());
        std::vector<float> input = Sine(440.0, kRate, 3 * 48000, 0.5);
        const std::size_t badBlock = 48000 / kBlock;
        input[badBlock * kBlock + 7] = bad;
        const std::vector<float> notes = NotesAfterEachBlock(p, input);
        EXPECT_NEAR(notes[badBlock - 1], 69.0, 0.05);
        EXPECT_EQ(notes[badBlock], -1.0f);
        for (std::size_t b = badBlock + 15 * kBlocksPerJob + 1; b < notes.size(); ++b)
            ASSERT_NEAR(notes[b], 69.0, 0.05) << "after block " << b;
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

TEST_F(TunerTest, BadControlValuesActAsTheValuesTheyStandFor)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* symbol;
        float bad, standsFor;
    };
    const Case cases[] = {
        {"reference", 500.0f, 455.0f}, {"reference", inf, 455.0f}, {"reference", -inf, 425.0f},
        {"reference", nan, 440.0f},    {"threshold", 6.0f, 0.0f},  {"threshold", -inf, -60.0f},
        {"threshold", nan, -50.0f},    {"mute", 2.0f, 1.0f},       {"mute", nan, 0.0f},
        {"mute", -inf, 0.0f},
    };
    auto run = [](const char* symbol, float value) {
        PluginInstance p(MainHost(), kPlugin.uri, Options());
        p.SetControl(symbol, value);
        std::vector<float> result = Process(p, PluckedNote(146.83, kRate, 48000));
        const std::vector<float> notes = NotesAfterEachBlock(p, Sine(220.0, kRate, 24000, 0.5));
        result.insert(result.end(), notes.begin(), notes.end());
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        return result;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.symbol << " = " << c.bad);
        EXPECT_EQ(run(c.symbol, c.bad), run(c.symbol, c.standsFor));
    }
}

// One input, control moves; the notes after each block follow the audio, so
// that the checks compare them too.
std::vector<float> Scripted(const InstanceOptions& o, host::Host& h, std::size_t* notifications = nullptr)
{
    PluginInstance p(h, kPlugin.uri, o);
    const std::vector<float> input = PluckedClip(3.0, kRate);
    std::vector<float> notes;
    std::vector<float> out = Process(p, input, 100, [&](std::uint64_t b) {
        p.SetControl("reference", 430.0f + static_cast<float>(b % 20));
        p.SetControl("mute", b % 500 < 400 ? 0.0f : 1.0f);
        p.SetControl("threshold", -50.0f + static_cast<float>(b % 3));
        if (b > 0)
            notes.push_back(p.Control("note"));
    });
    if (notifications)
        *notifications = p.Notifications().size();
    out.insert(out.end(), notes.begin(), notes.end());
    return out;
}

TEST_F(TunerTest, HostModesGiveTheSameOutput)
{
    ExpectHostModesGiveTheSameOutput(Scripted, Options());
}
TEST_F(TunerTest, BothBuildsGiveTheSameOutput)
{
    ExpectBothBuildsGiveTheSameOutput(Scripted, Options());
}
TEST_F(TunerTest, RunPassesTheRealTimeCheck)
{
    ExpectRunPassesTheRealTimeCheck(Scripted, Options(), kPlugin.uri);
    ExpectRunPassesTheRealTimeCheck(Scripted, Options(WorkerMode::None), kPlugin.uri);
}
TEST_F(TunerTest, EveryOutputIsWrittenEveryBlock)
{
    ExpectFiniteOutput(Scripted, Options(WorkerMode::Threaded));
}

}  // namespace
}  // namespace vorn::effects::test
