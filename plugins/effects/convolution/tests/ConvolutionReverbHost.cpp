/*
 * Builds seeded impulses and their files, drives a convolution plug-in through the test host with
 * them, and computes the reference its output is held to. A file's path reaches the plug-in as a
 * patch message, and blocks must then run for the load to be asked for and to finish, so the load
 * state is read only after running them. Audio then goes through in blocks, while the reference
 * comes from a plain time-domain sum. The host's log and an instance's notifications outlive a
 * single check, so the checks that count them clear them first.
 */
#include "plugins/effects/convolution/tests/ConvolutionReverbHost.h"

#include <lv2/state/state.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "audiofile/tests/TestFiles.h"

namespace vorn::test {

// One generator feeds the channels in turn, so a seed gives the same impulse on each run while the
// channels differ from one another. The decay reaches exp(-4.6), about 0.01 or -40 dB, one second
// in.
std::vector<std::vector<float>> ImpulseChannels(std::size_t channels, std::size_t frames, std::uint32_t seed,
                                                double rate)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<std::vector<float>> h(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c)
    {
        for (std::size_t i = 0; i < frames; ++i)
            h[c][i] = noise(random) * static_cast<float>(std::exp(-4.6 * static_cast<double>(i) / rate));
        // Written over the noise after the loop, so each channel needs at least two frames. The
        // second sample differs between even and odd channels, which makes swapped channels show
        // early in the output.
        h[c][0] = 0.8f;
        h[c][1] = c % 2 == 0 ? 0.3f : -0.2f;
    }
    return h;
}

std::string WriteImpulse(const TempDir& dir, const std::string& name, const std::vector<std::vector<float>>& channels,
                         double rate, host::SampleFormat format)
{
    host::AudioData audio;
    audio.sampleRate = rate;
    audio.channels = channels;
    const std::string path = dir.File(name);
    host::WriteWav(path, audio, format);
    return path;
}

// One scale serves all channels, so their balance stays as it was. For a single channel {1, 1,
// -0.5} the running sums are 1, 2 and 1.5, the peak is 2, and the result is {0.5, 0.5, -0.25}. At
// least one running sum must differ from zero, since the scale is its inverse.
std::vector<std::vector<float>> PeakNormalised(std::vector<std::vector<float>> channels)
{
    double peak = 0.0;
    for (const auto& h : channels)
    {
        double sum = 0.0;
        for (float x : h)
            peak = std::max(peak, std::fabs(sum += x));
    }
    const auto scale = static_cast<float>(1.0 / peak);
    for (auto& h : channels)
        for (float& x : h)
            x *= scale;
    return channels;
}

// Works straight from the definition, sharing no block or partition logic with the plug-in. The
// time grows with the product of both lengths, so it suits short signals.
std::vector<float> DirectConvolution(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<float> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        // Stops at the first input sample: for n = 2 and a longer h, three taps read x[2], x[1]
        // and x[0].
        const std::size_t taps = std::min(h.size(), n + 1);
        for (std::size_t k = 0; k < taps; ++k)
            sum += static_cast<double>(h[k]) * x[n - k];
        y[n] = static_cast<float>(sum);
    }
    return y;
}

host::InstanceOptions ReverbOptions(host::WorkerMode worker)
{
    host::InstanceOptions options;
    options.worker = worker;
    options.nominalBlock = 64;
    return options;
}

void SetWetOnly(host::PluginInstance& p)
{
    p.SetControl("dry", -40.0f);
    p.SetControl("wet", 0.0f);
}

float RunUntilSettled(host::PluginInstance& p)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    host::Worker& worker = p.GetWorker();
    const bool hasWorker = worker.Mode() != host::WorkerMode::None;
    // Counted before the first block, so a state of 1 or 2 left by an earlier load does not end
    // the run. Refused requests count too, as they also show that the plug-in has asked.
    const std::uint64_t jobsBefore = worker.Scheduled() + worker.Refused();
    // Without a worker nothing shows the load: run through the longest wait
    // before one (a 0.1 s fade-out and the 66 ms hold-off).
    const int minimumBlocks = hasWorker ? 0 : 160;
    // The deadline is wall-clock time because a worker thread does not advance with the blocks.
    // The 160 blocks of the workerless case are 10240 frames, about 213 ms at 48 kHz, which covers
    // the 166 ms wait.
    for (int block = 0; std::chrono::steady_clock::now() < deadline; ++block)
    {
        // Clears what an earlier run left in the input buffers; an input may have no buffer, hence
        // the test of the pointer.
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            if (float* in = p.AudioIn(k))
                std::fill_n(in, 64, 0.0f);
        p.Run(64);
        const float state = p.Control("load_state");
        const bool started = !hasWorker || worker.Scheduled() + worker.Refused() > jobsBefore;
        if (block >= minimumBlocks && started && (state == 1.0f || state == 2.0f) && worker.Pending() == 0)
            return state;
        // Gives the worker time to finish before the next block, instead of racing through silent
        // blocks while it loads.
        if (hasWorker)
            worker.WaitIdle(0.05);
    }
    // Reached only at the deadline: the state may then be neither 1 nor 2, which the caller's
    // comparison shows.
    return p.Control("load_state");
}

// The length comes from the first channel, so the other channels used must be at least as long.
// Surplus input channels are ignored, and every output is returned. The last block may be short:
// 100 frames in blocks of 64 run as 64 and 36. `block` must be above zero for the loop to advance.
std::vector<std::vector<float>> ProcessChannels(host::PluginInstance& p, const std::vector<std::vector<float>>& in,
                                                std::uint32_t block)
{
    const std::size_t channels = std::min<std::size_t>(in.size(), p.AudioInputCount());
    const std::size_t frames = in.empty() ? 0 : in[0].size();
    std::vector<std::vector<float>> out(p.AudioOutputCount(), std::vector<float>(frames));
    for (std::size_t done = 0; done < frames;)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
        for (std::size_t c = 0; c < channels; ++c)
            std::copy_n(in[c].begin() + static_cast<std::ptrdiff_t>(done), n, p.AudioIn(static_cast<std::uint32_t>(c)));
        p.Run(n);
        for (std::uint32_t c = 0; c < p.AudioOutputCount(); ++c)
            std::copy_n(p.AudioOut(c), n, out[c].begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
    }
    return out;
}

// Only the length both vectors share is compared. If `from` lies beyond it both figures stay 0, so
// a caller should also look at the peak to know that something was compared.
Difference Compare(const std::vector<float>& a, const std::vector<float>& b, std::size_t from)
{
    Difference d;
    for (std::size_t i = from; i < std::min(a.size(), b.size()); ++i)
    {
        d.largest = std::max(d.largest, std::fabs(static_cast<double>(a[i]) - b[i]));
        d.peak = std::max(d.peak, std::fabs(static_cast<double>(b[i])));
    }
    return d;
}

// Older notifications are dropped first, so the text can only come from this request, answered
// within one block. "(none)" keeps a missing answer apart from an empty path.
std::string ConvolutionHostTest::Answer(host::PluginInstance& p, const char* key)
{
    p.ClearNotifications();
    p.PatchGet(key);
    p.Run(64);
    const auto set = p.LastSet(key);
    return set ? set->text : "(none)";
}

host::PluginInstance::RawProperty PathProperty(const char* key, const std::string& path, const char* type)
{
    host::PluginInstance::RawProperty property{key, type, {}};
    property.bytes.assign(path.begin(), path.end());
    property.bytes.push_back('\0');
    return property;
}

// With a start of 20 characters the folders bring the path to 221, 422, 623 and 824; the file name
// then takes 197, and 824 + 1 + 197 = 1022. The loop ends at 810 or more, so a name has at most
// 211 characters, within the usual limit of 255.
std::string LongestPath(const std::filesystem::path& start, char fill)
{
    std::filesystem::path folder = start;
    // Folders of 200 characters until the file name brings the path to 1022.
    while (folder.string().size() + 1 + 200 + 1 + 10 < 1022)
        folder /= std::string(200, 'd');
    std::filesystem::create_directories(folder);
    const std::size_t fileLength = 1022 - folder.string().size() - 1;
    if (fileLength <= 4)
    {
        ADD_FAILURE() << "no room for a file name under " << start;
        return {};
    }
    const std::string longest = (folder / (std::string(fileLength - 4, fill) + ".wav")).string();
    EXPECT_EQ(longest.size(), 1022u) << start;
    return longest;
}

void ExpectAnnouncedInTheSameBlock(host::PluginInstance& p, const char* key, const std::string& path)
{
    p.ClearNotifications();
    p.PatchSet(key, host::PatchValue::Path(path));
    p.Run(64);
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(p.Notifications().size(), 2u);
    EXPECT_EQ(p.Notifications()[0].objectType, LV2_STATE__StateChanged);
    EXPECT_EQ(p.Notifications()[1].property, key);
    EXPECT_EQ(p.Notifications()[1].valueType, LV2_ATOM__Path);
    EXPECT_EQ(p.Notifications()[1].text, path);
}

void ExpectPatchSetsChangeNothing(host::PluginInstance& p,
                                  const std::vector<std::pair<const char*, host::PatchValue>>& sets)
{
    const std::uint64_t jobs = p.GetWorker().Scheduled();
    p.ClearNotifications();
    for (const auto& [key, value] : sets)
        p.PatchSet(key, value);
    RunBlocks(p, 100, 64);
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(p.Notifications().empty()) << p.Notifications().front().Line();
    EXPECT_EQ(p.GetWorker().Scheduled(), jobs);
}

void ExpectABadFileFailsOnceAndTheNextGoodOneLoads(host::PluginInstance& p, const char* key, const std::string& bad,
                                                   const std::string& good,
                                                   const std::function<float(host::PluginInstance&)>& settle)
{
    const auto errors = [] { return MainHost().Log().Texts(host::LogLevel::Error); };
    p.PatchSet(key, host::PatchValue::Path(bad));
    // Cleared before the first block runs, so that the errors counted are those of this load. The
    // log is not cleared again, so a failure message for the good file may list the bad file's
    // error too.
    MainHost().Log().Clear();
    EXPECT_EQ(RunUntilSettled(p), 2.0f);
    EXPECT_EQ(errors().size(), 1u) << testing::PrintToString(errors());
    RunBlocks(p, 20, 64);
    EXPECT_EQ(p.AudioOut(0)[10], 0.0f);
    p.PatchSet(key, host::PatchValue::Path(good));
    EXPECT_EQ(settle(p), 1.0f) << testing::PrintToString(errors());
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
}

void ExpectANonFiniteInputSampleSilencesItsBlockOnly(host::PluginInstance& p)
{
    const std::vector<float> tone = Sine(220.0, 48000.0, 64 * 200, 0.3);
    std::vector<float> tail;
    for (int block = 0; block < 200; ++block)
    {
        // The offset by block keeps the sine continuous across block borders.
        for (std::uint32_t k = 0; k < p.AudioInputCount(); ++k)
            std::copy_n(tone.begin() + block * 64, 64, p.AudioIn(k));
        // Only the first input gets the bad sample, yet all outputs must be silent for that block.
        if (block == 120)
            p.AudioIn(0)[17] = std::nanf("");
        if (block == 150)
            p.AudioIn(0)[3] = INFINITY;
        p.Run(64);
        if (block == 120 || block == 150)
        {
            for (std::uint32_t k = 0; k < p.AudioOutputCount(); ++k)
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(p.AudioOut(k)[i], 0.0f) << "block " << block << ", output " << k;
        }
        // Blocks 152 to 199, 3072 samples. A NaN still held in the convolution's history would
        // make the level NaN, and the comparison below would fail.
        if (block > 151)
            tail.insert(tail.end(), p.AudioOut(0), p.AudioOut(0) + 64);
    }
    EXPECT_GT(host::Measure(tail).rms, 0.05);
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
}

void ExpectTheChecksEveryPluginPasses(const ScriptedRun& run, const char* uri)
{
    host::InstanceOptions none = ReverbOptions(host::WorkerMode::None);
    none.nominalBlock = 256;
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(run, none), 0u);
    ExpectBothBuildsGiveTheSameOutput(run, none);
    // Fresh options, so this check and the next keep the nominal block of 64.
    ExpectFiniteOutput(run, ReverbOptions(host::WorkerMode::Threaded));
    ExpectRunPassesTheRealTimeCheck(run, ReverbOptions(host::WorkerMode::Threaded), uri);
}

UnusableImpulseFiles WriteUnusableImpulseFiles(const TempDir& dir)
{
    // The paths are given in the order of the struct's members.
    UnusableImpulseFiles files{dir.File("no-channels.wav"), dir.File("cut.flac"), dir.File("notes.wav"),
                               dir.File("fifo.wav")};
    WriteBytes(files.noChannels, WavBytes(PcmLayout(0, 16, {})));
    std::vector<std::uint8_t> flac = FlacBytes(RandomSamples(1, 48000, 16, 9), 16, 48000);
    // Halved after encoding, so the start of the stream is intact and a reader meets the break
    // only further on.
    flac.resize(flac.size() / 2);
    WriteBytes(files.cutShort, flac);
    WriteBytes(files.notAudio, {'n', 'o', 't', 'e', 's'});
    // Opening a FIFO for reading normally blocks until a writer comes, so a loader has to turn it
    // down by its file type.
    EXPECT_EQ(::mkfifo(files.fifo.c_str(), 0600), 0);
    return files;
}

}  // namespace vorn::test
