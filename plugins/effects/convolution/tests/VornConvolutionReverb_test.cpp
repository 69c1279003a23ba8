// The convolution reverbs in the test host: the output against the direct
// convolution of the reshaped impulse, the load states through each kind of
// host worker, reloads, refused and failing loads, bad file names and bad
// input, and the checks every plug-in passes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/tests/TestFiles.h"
#include "plugins/effects/convolution/tests/ConvolutionReverbHost.h"

namespace vorn::test {
namespace {

using host::InstanceOptions;
using host::LogLevel;
using host::PatchValue;
using host::PluginInstance;
using host::WorkerMode;

class ConvolutionReverb : public ConvolutionHostTest
{};

TEST_F(ConvolutionReverb, DescriptionsMatchThePortTables)
{
    ExpectPortsMatchTable(convolution_reverb_ports::kMono);
    ExpectPortsMatchTable(convolution_reverb_ports::kStereo);
}

// Dry off and wet at 0 dB, the impulse loaded inside the first block (no
// host worker): after the 0.1 s fade-in the output is the input convolved
// with the whole impulse divided by its largest running sum, for the
// engine's block size taken from the nominal length, the maximum length or
// the default.
TEST_F(ConvolutionReverb, OutputIsTheDirectConvolutionWithTheReshapedImpulse)
{
    struct Case
    {
        const char* name;
        const char* uri;
        std::size_t channels;
        std::int32_t nominalBlock;
        bool giveOptions;
    };
    const Case cases[] = {
        {"mono, nominal 64", kMonoReverb, 1, 64, true},       {"mono, maximum only", kMonoReverb, 1, -1, true},
        {"mono, no options", kMonoReverb, 1, 64, false},      {"stereo, nominal 64", kStereoReverb, 2, 64, true},
        {"stereo, maximum only", kStereoReverb, 2, -1, true}, {"stereo, no options", kStereoReverb, 2, 64, false},
    };
    const auto impulse = ImpulseChannels(2, 12000, 11);
    const std::string path = WriteImpulse(dir_, "room.wav", impulse);
    const auto reshaped = PeakNormalised(impulse);
    const std::vector<std::vector<float>> input = {Noise(19200, 0.4f, 5), Noise(19200, 0.4f, 6)};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InstanceOptions options = ReverbOptions(WorkerMode::None);
        options.nominalBlock = c.nominalBlock;
        options.giveOptions = c.giveOptions;
        PluginInstance p(MainHost(), c.uri, options);
        SetWetOnly(p);
        p.Activate();
        p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
        const auto out = ProcessChannels(p, input, 100);
        ASSERT_EQ(p.Control("load_state"), 1.0f) << (Errors().empty() ? "" : Errors().front());
        for (std::size_t ch = 0; ch < c.channels; ++ch)
        {
            // The mono reverb hears the file's channels mixed to one.
            std::vector<float> h = reshaped[ch];
            if (c.channels == 1)
            {
                std::vector<std::vector<float>> mixed(1, std::vector<float>(impulse[0].size()));
                for (std::size_t i = 0; i < mixed[0].size(); ++i)
                    mixed[0][i] = 0.5f * (impulse[0][i] + impulse[1][i]);
                h = PeakNormalised(mixed)[0];
            }
            const Difference d = Compare(out[ch], DirectConvolution(input[ch], h), 4800);
            EXPECT_LT(d.largest, 1e-4 * d.peak) << "channel " << ch << ", peak " << d.peak;
        }
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// The load state shows each step of a load, and the outputs are silent (the
// dry signal too) until the impulse is in. With the worker's phases released
// one at a time every step shows for a block; with a threaded worker the
// steps come in the same order, the installing one possibly within a block.
TEST_F(ConvolutionReverb, LoadStatesGoFromNoneThroughLoadingAndInstallingToLoaded)
{
    const std::string path = WriteImpulse(dir_, "room.wav", ImpulseChannels(1, 4800, 3));
    const auto block = [](PluginInstance& p) {
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            std::fill_n(p.AudioIn(k), 64, 0.5f);
        p.Run(64);
        return p.Control("load_state");
    };
    for (const char* uri : {kMonoReverb, kStereoReverb})
    {
        SCOPED_TRACE(uri);
        PluginInstance p(MainHost(), uri, ReverbOptions(WorkerMode::Held));
        host::Worker& worker = p.GetWorker();
        EXPECT_EQ(p.Control("load_state"), 0.0f);
        p.SetControl("dry", 0.0f);
        p.Activate();
        p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
        EXPECT_EQ(block(p), 3.0f);
        EXPECT_EQ(block(p), 3.0f);
        for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
            EXPECT_EQ(p.AudioOut(k)[63], 0.0f) << "output " << k;
        worker.Release(1);  // the load
        ASSERT_TRUE(worker.WaitIdle());
        EXPECT_EQ(block(p), 5.0f);
        EXPECT_EQ(block(p), 5.0f);
        worker.Release(1);  // its clean-up
        ASSERT_TRUE(worker.WaitIdle());
        EXPECT_EQ(block(p), 1.0f);
        EXPECT_NE(p.AudioOut(0)[63], 0.0f);
    }
    for (const char* uri : {kMonoReverb, kStereoReverb})
    {
        SCOPED_TRACE(std::string(uri) + ", threaded");
        PluginInstance p(MainHost(), uri, ReverbOptions(WorkerMode::Threaded));
        p.Activate();
        p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
        std::vector<float> seen = {p.Control("load_state")};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.back() != 1.0f && seen.back() != 2.0f && std::chrono::steady_clock::now() < deadline)
        {
            if (block(p) != seen.back())
                seen.push_back(p.Control("load_state"));
            p.GetWorker().WaitIdle(0.01);
        }
        if (seen.size() == 3)
            seen.insert(seen.begin() + 2, 5.0f);  // installed and cleaned up within one block
        EXPECT_EQ(seen, (std::vector<float>{0.0f, 3.0f, 5.0f, 1.0f}));
    }
}

TEST_F(ConvolutionReverb, WithoutAHostWorkerTheLoadCompletesInsideTheRun)
{
    const std::string path = WriteImpulse(dir_, "room.wav", ImpulseChannels(2, 4800, 3));
    for (const char* uri : {kMonoReverb, kStereoReverb})
    {
        PluginInstance p(MainHost(), uri, ReverbOptions(WorkerMode::None));
        p.Activate();
        p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
        p.Run(64);
        EXPECT_EQ(p.Control("load_state"), 1.0f) << uri;
    }
}

// Two predelay moves 50 ms apart fall into one fade-out: one more load.
TEST_F(ConvolutionReverb, ChangesWithinOneFadeGiveOneReload)
{
    const std::string path = WriteImpulse(dir_, "room.wav", ImpulseChannels(1, 4800, 3));
    PluginInstance p(MainHost(), kMonoReverb, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
    ASSERT_EQ(RunUntilSettled(p), 1.0f);
    const std::uint64_t jobsOfOneLoad = p.GetWorker().Scheduled();
    p.SetControl("predelay", 10.0f);
    RunBlocks(p, 37, 64);  // 50 ms
    p.SetControl("predelay", 20.0f);
    ASSERT_EQ(RunUntilSettled(p), 1.0f);
    RunBlocks(p, 200, 64);
    EXPECT_EQ(p.GetWorker().Scheduled(), 2 * jobsOfOneLoad);
}

// Files no reverb can use: the load fails with one error, the outputs stay
// finite (silent), and the next good file loads.
TEST_F(ConvolutionReverb, BadFilesEndInStateTwoWithOneErrorAndTheNextGoodFileLoads)
{
    const std::string good = WriteImpulse(dir_, "good.wav", ImpulseChannels(2, 4800, 3));
    const UnusableImpulseFiles bad = WriteUnusableImpulseFiles(dir_);
    const std::string narrow = dir_.File("narrow.wav");
    {
        WavLayout layout = PcmLayout(2, 16, Int16Samples({{1, 2, 3}, {4, 5, 6}}));
        layout.blockAlign = 2;  // smaller than a frame of two 16-bit samples
        WriteBytes(narrow, WavBytes(layout));
    }

    struct Case
    {
        const char* name;
        const char* uri;
        std::string path;
    };
    const Case cases[] = {
        {"no channels", kMonoReverb, bad.noChannels},      {"frames wider than their block", kStereoReverb, narrow},
        {"truncated FLAC", kMonoReverb, bad.cutShort},     {"not audio", kMonoReverb, bad.notAudio},
        {"a folder", kStereoReverb, dir_.Path().string()}, {"a FIFO", kMonoReverb, bad.fifo},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginInstance p(MainHost(), c.uri, ReverbOptions(WorkerMode::Threaded));
        p.Activate();
        ExpectABadFileFailsOnceAndTheNextGoodOneLoads(p, uris::kImpulseFile, c.path, good, RunUntilSettled);
    }
}

// A silent impulse, or no file at all (the name cleared after a good one),
// loads: the wet path is silent and the dry signal sounds at its level.
TEST_F(ConvolutionReverb, ASilentImpulseOrNoFileLoadsAndTheDrySignalSounds)
{
    const std::string good = WriteImpulse(dir_, "good.wav", ImpulseChannels(2, 4800, 3));
    const std::string silent = WriteImpulse(dir_, "silent.wav", {std::vector<float>(4800, 0.0f)});
    struct Case
    {
        const char* name;
        const char* uri;
        std::string first, then;
    };
    const Case cases[] = {
        {"silent impulse", kMonoReverb, "", silent},
        {"silent impulse on the stereo reverb", kStereoReverb, "", silent},
        {"name cleared", kMonoReverb, good, ""},
        {"name cleared on the stereo reverb", kStereoReverb, good, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginInstance p(MainHost(), c.uri, ReverbOptions(WorkerMode::Threaded));
        p.SetControl("dry", -6.0f);
        p.Activate();
        if (!c.first.empty())
        {
            p.PatchSet(uris::kImpulseFile, PatchValue::Path(c.first));
            ASSERT_EQ(RunUntilSettled(p), 1.0f);
        }
        p.PatchSet(uris::kImpulseFile, PatchValue::Path(c.then));
        ASSERT_EQ(RunUntilSettled(p), 1.0f);
        // After the dry path's 0.1 s ramp, the output is the input at -6 dB.
        std::vector<std::vector<float>> in(p.AudioInputCount(), std::vector<float>(24000));
        for (std::size_t k = 0; k < in.size(); ++k)
            for (std::size_t n = 0; n < in[k].size(); ++n)
                in[k][n] = static_cast<float>(0.5 * std::sin(2 * M_PI * 220.0 * (k + 1) * n / 48000.0));
        const auto out = ProcessChannels(p, in, 64);
        const double gain = std::pow(10.0, -6.0 / 20);
        for (std::size_t k = 0; k < in.size(); ++k)
            for (std::size_t n = 12000; n < in[k].size(); ++n)
                ASSERT_NEAR(out[k][n], gain * in[k][n], 1e-4) << "channel " << k << ", sample " << n;
    }
}

// A host whose worker refuses the job: the failure shows, and the next change
// loads.
TEST_F(ConvolutionReverb, ARefusedLoadShowsStateTwoAndTheNextChangeLoads)
{
    const std::string a = WriteImpulse(dir_, "a.wav", ImpulseChannels(1, 4800, 3));
    const std::string b = WriteImpulse(dir_, "b.wav", ImpulseChannels(1, 4800, 4));
    InstanceOptions options = ReverbOptions(WorkerMode::Threaded);
    options.refuseRequests = 1;
    PluginInstance p(MainHost(), kMonoReverb, options);
    p.Activate();
    p.PatchSet(uris::kImpulseFile, PatchValue::Path(a));
    RunBlocks(p, 10, 64);
    EXPECT_EQ(p.Control("load_state"), 2.0f);
    EXPECT_EQ(p.GetWorker().Refused(), 1u);
    p.PatchSet(uris::kImpulseFile, PatchValue::Path(b));
    EXPECT_EQ(RunUntilSettled(p), 1.0f);
}

// A host that refuses the worker's reply: the load still settles, and the next
// change loads.
TEST_F(ConvolutionReverb, AReplyTheHostRefusesStillLoadsAndTheNextChangeLoads)
{
    const std::string a = WriteImpulse(dir_, "a.wav", ImpulseChannels(1, 4800, 3));
    const std::string b = WriteImpulse(dir_, "b.wav", ImpulseChannels(1, 4800, 4));
    InstanceOptions options = ReverbOptions(WorkerMode::Threaded);
    options.refuseReplies = 1;
    PluginInstance p(MainHost(), kMonoReverb, options);
    p.Activate();
    p.PatchSet(uris::kImpulseFile, PatchValue::Path(a));
    EXPECT_EQ(RunUntilSettled(p), 1.0f);
    p.PatchSet(uris::kImpulseFile, PatchValue::Path(b));
    EXPECT_EQ(RunUntilSettled(p), 1.0f);
}

// While a load waits on the worker, a refused (too long) name neither ends
// the load nor starts a second one.
TEST_F(ConvolutionReverb, ARefusedNameDuringALoadNeverStartsASecondOne)
{
    const std::string a = WriteImpulse(dir_, "a.wav", ImpulseChannels(1, 4800, 3));
    PluginInstance p(MainHost(), kMonoReverb, ReverbOptions(WorkerMode::Held));
    p.Activate();
    p.PatchSet(uris::kImpulseFile, PatchValue::Path(a));
    p.Run(64);
    ASSERT_EQ(p.Control("load_state"), 3.0f);
    p.PatchSet(uris::kImpulseFile, PatchValue::Path("/" + std::string(1022, 'x')));
    for (int block = 0; block < 200; ++block)
    {
        p.Run(64);
        ASSERT_LE(p.GetWorker().Pending(), 1u) << "block " << block;
    }
    EXPECT_EQ(p.Control("load_state"), 3.0f);
    EXPECT_EQ(p.GetWorker().Scheduled(), 1u);
    p.GetWorker().Release(2);  // the load and its clean-up
    RunBlocks(p, 4, 64);
    p.GetWorker().WaitIdle();
    // Said on the audio thread, the refusal is written by the worker after its job.
    EXPECT_TRUE(MainHost().Log().WaitFor(LogLevel::Error, "File name too long."));  // written by the worker
    p.GetWorker().Release(1);
    EXPECT_EQ(RunUntilSettled(p), 1.0f);
}

// A name of 1022 characters loads; 1023 are refused with state 2 and the name
// kept.
TEST_F(ConvolutionReverb, NamesOfUpTo1022CharactersLoad)
{
    const std::string longest = LongestPath(dir_.Path(), 'r');
    ASSERT_EQ(longest.size(), 1022u);
    {
        host::AudioData audio;
        audio.channels = ImpulseChannels(1, 4800, 3);
        host::WriteWav(longest, audio);
    }
    PluginInstance p(MainHost(), kMonoReverb, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    p.PatchSet(uris::kImpulseFile, PatchValue::Path(longest));
    EXPECT_EQ(RunUntilSettled(p), 1.0f);

    p.PatchSet(uris::kImpulseFile, PatchValue::Path(longest + "x"));
    p.Run(64);
    EXPECT_EQ(p.Control("load_state"), 2.0f);
    EXPECT_TRUE(MainHost().Log().WaitFor(LogLevel::Error, "File name too long."));  // written by the worker
    p.ClearNotifications();
    p.PatchGet(uris::kImpulseFile);
    p.Run(64);
    const auto echo = p.LastSet(uris::kImpulseFile);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->text, longest);
}

// Only a path or a string of the reverb's own key is a file name; trailing
// NULs are not part of it.
TEST_F(ConvolutionReverb, PatchSetTakesOnlyTextsOfItsOwnKey)
{
    const std::string path = WriteImpulse(dir_, "room.wav", ImpulseChannels(1, 4800, 3));
    PluginInstance p(MainHost(), kMonoReverb, ReverbOptions(WorkerMode::Threaded));
    p.Activate();
    p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
    ASSERT_EQ(RunUntilSettled(p), 1.0f);
    ExpectPatchSetsChangeNothing(p,
                                 {
                                     {uris::kImpulseFile, PatchValue::Int(7)},
                                     {uris::kCabIrImpulseFile2, PatchValue::Path(path + ".other")},
                                     {uris::kImpulseFile, PatchValue::Raw(LV2_ATOM__Path, path + std::string(3, '\0'))},
                                     {uris::kImpulseFile, PatchValue::String(path)},
                                 });
}

// A NaN or an infinity on the input: that block is silent, the engine never
// holds it, and the next blocks are the reverb again.
TEST_F(ConvolutionReverb, ANonFiniteInputSampleSilencesItsBlockOnly)
{
    const std::string path = WriteImpulse(dir_, "room.wav", ImpulseChannels(2, 4800, 3));
    for (const char* uri : {kMonoReverb, kStereoReverb})
    {
        SCOPED_TRACE(uri);
        PluginInstance p(MainHost(), uri, ReverbOptions(WorkerMode::None));
        p.SetControl("dry", 0.0f);
        p.Activate();
        p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
        ExpectANonFiniteInputSampleSilencesItsBlockOnly(p);
    }
}

// The load options at their limits, an ambisonic file and a FLAC file named
// in capitals all load and give finite sound.
TEST_F(ConvolutionReverb, OptionsAtTheirLimitsAndOtherFileKindsLoad)
{
    const std::string stereo = WriteImpulse(dir_, "room.wav", ImpulseChannels(2, 9600, 3));
    const std::string bformat = WriteImpulse(dir_, "bformat.wav", ImpulseChannels(4, 9600, 4));
    const std::string pcm =
        WriteImpulse(dir_, "pcm16.wav", ImpulseChannels(2, 9600, 5), 44100, host::SampleFormat::Pcm16);
    const std::string flac = dir_.File("IR.FLAC");
    WriteBytes(flac, FlacBytes(RandomSamples(2, 9600, 24, 6), 24, 48000));
    struct Case
    {
        const char* name;
        std::string path;
        const char* control;
        float value;
    };
    const Case cases[] = {
        {"decay -1", stereo, "decay", -1.0f},      {"decay 1", stereo, "decay", 1.0f},
        {"stretch 0.5", stereo, "stretch", 0.5f},  {"stretch 2", stereo, "stretch", 2.0f},
        {"predelay 500", stereo, "predelay", 500}, {"trim 150 ms", stereo, "start_trim", 150},
        {"energy", stereo, "normalise", -1.0f},    {"ambisonic", bformat, "direction", 1.0f},
        {"44.1 kHz PCM", pcm, "width", -1.0f},     {"FLAC in capitals", flac, "width", 0.0f},
    };
    for (const char* uri : {kMonoReverb, kStereoReverb})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(uri) + ", " + c.name);
            PluginInstance p(MainHost(), uri, ReverbOptions(WorkerMode::Threaded));
            if (std::string(uri) == kStereoReverb ||
                (std::string(c.control) != "width" && std::string(c.control) != "direction"))
                p.SetControl(c.control, c.value);
            p.Activate();
            p.PatchSet(uris::kImpulseFile, PatchValue::Path(c.path));
            EXPECT_EQ(RunUntilSettled(p), 1.0f) << (Errors().empty() ? "" : Errors().back());
            const std::vector<float> out = Process(p, Sine(330.0, 48000.0, 48000, 0.3), 64);
            EXPECT_TRUE(host::Measure(out).finite);
            EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        }
    }
}

// Inside run the reverb takes the engine's two hand-over locks once per piece
// of at most 64 frames (a lock and an unlock each) and wakes or waits at most
// three times per piece: the bound its real-time permission states, held
// here block by block on a loaded reverb.
TEST_F(ConvolutionReverb, RunLocksTwicePerPieceOfAtMost64Frames)
{
    VORN_REQUIRE_RT_CHECK();
    namespace rt = host::rt;
    const std::string path = WriteImpulse(dir_, "room.wav", ImpulseChannels(2, 72000, 3));
    for (const char* uri : {kMonoReverb, kStereoReverb})
    {
        SCOPED_TRACE(uri);
        PluginInstance p(MainHost(), uri, ReverbOptions(WorkerMode::None));
        p.Activate();
        p.PatchSet(uris::kImpulseFile, PatchValue::Path(path));
        ASSERT_EQ(RunUntilSettled(p), 1.0f);
        rt::Reset();
        RunBlocks(p, 2000, 64);
        const rt::Report report = rt::Snapshot();
        EXPECT_EQ(report.TotalExcept({rt::Kind::Mutex, rt::Kind::CondVar}), 0u) << report.Text();
        ASSERT_EQ(report.blocks.size(), 2000u);
        for (const rt::BlockCounts& block : report.blocks)
        {
            const std::uint64_t locks = block.counts[static_cast<int>(rt::Kind::Mutex)];
            const std::uint64_t wakes = block.counts[static_cast<int>(rt::Kind::CondVar)];
            ASSERT_EQ(locks % 4, 0u) << report.Text();
            const std::uint64_t pieces = locks / 4;
            ASSERT_GE(pieces, 1u);
            ASSERT_LE(pieces, block.frames);
            ASSERT_LE(wakes, 3 * pieces) << report.Text();
        }
    }
}

// ---- the checks every plug-in passes -------------------------------------------

// An impulse restored before activation, controls moving, another impulse
// half-way, the user interface asking for the file.
std::vector<float> ScriptedReverbRun(const char* uri, const std::string& first, const std::string& second,
                                     const InstanceOptions& options, host::Host& host, std::size_t* notifications)
{
    PluginInstance p(host, uri, options);
    p.SetControl("dry", -6.0f);
    p.RestoreRaw({PathProperty(uris::kImpulseFile, first)});
    p.Activate();
    const std::vector<float> out =
        Process(p, PluckedClip(1.0, 48000.0), host::BlockPlan::Fixed(64), [&](std::uint64_t block) {
            p.SetControl("wet", block < 300 ? -12.0f : -6.0f);
            if (block == 400)
                p.RestoreRaw({PathProperty(uris::kImpulseFile, second)});
            if (block % 97 == 0)
                p.PatchGet(uris::kImpulseFile);
        });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(ConvolutionReverb, PassesTheChecksEveryPluginPasses)
{
    const std::string a = WriteImpulse(dir_, "a.wav", ImpulseChannels(2, 24000, 3));
    const std::string b = WriteImpulse(dir_, "b.wav", ImpulseChannels(2, 12000, 4));
    for (const char* uri : {kMonoReverb, kStereoReverb})
    {
        SCOPED_TRACE(uri);
        const auto run = [&](const InstanceOptions& options, host::Host& host, std::size_t* notifications) {
            return ScriptedReverbRun(uri, a, b, options, host, notifications);
        };
        ExpectTheChecksEveryPluginPasses(run, uri);
    }
}

}  // namespace
}  // namespace vorn::test
