// What the convolution plug-ins' host tests share (the reverbs' and the
// cabinet loader's): the fixture, impulse files written for the test, the
// instance with its impulse set, runs until a load has settled, stereo block
// processing, the direct convolution the output is held to, and the checks
// both kinds pass alike.
#pragma once

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/Uris.h"
#include "plugins/effects/convolution/VornConvolutionReverb.ports.h"
#include "testhost/WavFile.h"
#include "testhost/kit/Kit.h"

namespace vorn::test {

inline const char* const kMonoReverb = convolution_reverb_ports::kMono.uri;
inline const char* const kStereoReverb = convolution_reverb_ports::kStereo.uri;

// The bundle required, the host's log cleared, a scratch folder.
class ConvolutionHostTest : public testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        MainHost().Log().Clear();
    }
    std::vector<std::string> Errors() const { return MainHost().Log().Texts(host::LogLevel::Error); }

    // The file name the plug-in answers a patch:Get of `key` with.
    static std::string Answer(host::PluginInstance& p, const char* key);

    TempDir dir_;
};

// Decaying noise, one vector per channel, each starting with a sample clear
// enough to stay so after normalisation (nothing is trimmed or faded in) and
// no lone spike.
std::vector<std::vector<float>> ImpulseChannels(std::size_t channels, std::size_t frames, std::uint32_t seed,
                                                double rate = 48000);
// Writes the channels as a WAV file (32-bit float unless said otherwise).
std::string WriteImpulse(const TempDir& dir, const std::string& name, const std::vector<std::vector<float>>& channels,
                         double rate = 48000, host::SampleFormat format = host::SampleFormat::Float32);

// The impulse as the reverb reshapes it with its default options: divided by
// the largest running sum of any channel.
std::vector<std::vector<float>> PeakNormalised(std::vector<std::vector<float>> channels);

// Files no convolution plug-in can use, written in `dir`: a WAV with no
// channels, a FLAC stream cut short, text named .wav, and a FIFO.
struct UnusableImpulseFiles
{
    std::string noChannels;
    std::string cutShort;
    std::string notAudio;
    std::string fifo;
};
UnusableImpulseFiles WriteUnusableImpulseFiles(const TempDir& dir);

// y[n] = sum h[k] x[n - k], in double precision, as long as x.
std::vector<float> DirectConvolution(const std::vector<float>& x, const std::vector<float>& h);

// The reverb's options in these tests: blocks of at most 4096, nominal 64.
host::InstanceOptions ReverbOptions(host::WorkerMode worker = host::WorkerMode::Threaded);

// Dry off, wet 0 dB: the output is the wet signal alone.
void SetWetOnly(host::PluginInstance& p);

// Runs silent blocks of 64 until a load that is due has been made and has
// settled (a new job through the worker, or without one at least the fade and
// the hold-off between loads; then the worker idle and the load state 1 or 2;
// at most 10 s); returns the load state.
float RunUntilSettled(host::PluginInstance& p);

// Stereo (or mono on a mono reverb) through the first two inputs and outputs,
// blocks of `block` frames.
std::vector<std::vector<float>> ProcessChannels(host::PluginInstance& p, const std::vector<std::vector<float>>& in,
                                                std::uint32_t block);

// An impulse-file property as restored state: `path` and its NUL, of `type`.
host::PluginInstance::RawProperty PathProperty(const char* key, const std::string& path,
                                               const char* type = LV2_ATOM__Path);

// A path of exactly 1022 characters in `folder`: folders of 200 characters
// (created) and a file name of `fill` characters ending in ".wav" (not written).
std::string LongestPath(const std::filesystem::path& folder, char fill);

// A new path under `key` is announced in the same block: state changed, then
// the path as an atom:Path.
void ExpectAnnouncedInTheSameBlock(host::PluginInstance& p, const char* key, const std::string& path);

// Patch:Sets that change nothing (other types, other plug-ins' keys, the file
// loaded already): after 100 blocks, no notification and no new worker job.
void ExpectPatchSetsChangeNothing(host::PluginInstance& p,
                                  const std::vector<std::pair<const char*, host::PatchValue>>& sets);

// `bad` set under `key` on an activated instance: the load ends in state 2
// with one error and the output silent; then `good` under `key` loads (state
// 1 from `settle`), and no block was ever non-finite.
void ExpectABadFileFailsOnceAndTheNextGoodOneLoads(host::PluginInstance& p, const char* key, const std::string& bad,
                                                   const std::string& good,
                                                   const std::function<float(host::PluginInstance&)>& settle);

// With the impulse set and the dry signal off, a sine on every input with a NaN
// in block 120 and an infinity in block 150: those blocks are silent on every
// output, and the blocks after them sound again.
void ExpectANonFiniteInputSampleSilencesItsBlockOnly(host::PluginInstance& p);

// The host-mode, build, finiteness and real-time checks on `run`, the host-mode
// and build ones with the engine sized as a host without options sizes it (a
// nominal block of 256), so that every mode partitions the impulse alike.
void ExpectTheChecksEveryPluginPasses(const ScriptedRun& run, const char* uri);

// The largest |a - b| over the samples from `from` on, and the peak of b there.
struct Difference
{
    double largest = 0;
    double peak = 0;
};
Difference Compare(const std::vector<float>& a, const std::vector<float>& b, std::size_t from);

}  // namespace vorn::test
