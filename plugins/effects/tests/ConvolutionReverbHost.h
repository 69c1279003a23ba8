// What the convolution reverbs' host tests share: impulse files written for
// the test, the reverb's instance with its impulse set, runs until a load has
// settled, stereo block processing, and the direct convolution the output is
// held to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Uris.h"
#include "plugins/effects/VornConvolutionReverb.ports.h"
#include "testhost/WavFile.h"
#include "testhost/kit/Kit.h"

namespace vorn::test {

inline const char* const kMonoReverb = convolution_reverb_ports::kMono.uri;
inline const char* const kStereoReverb = convolution_reverb_ports::kStereo.uri;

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

// The largest |a - b| over the samples from `from` on, and the peak of b there.
struct Difference
{
    double largest = 0;
    double peak = 0;
};
Difference Compare(const std::vector<float>& a, const std::vector<float>& b, std::size_t from);

}  // namespace vorn::test
