// What the convolution plug-ins' exactness tests share: impulse files in
// every sample format the loader reads (16-, 24- and 32-bit integer and float
// WAV, 16- and 24-bit FLAC) at 44.1 and 48 kHz, the impulse the loader should
// make of such a file, and direct convolution as the reference the plug-in's
// output is held to.
//
// The files are written here, byte by byte or by libFLAC's encoder, and the
// clip returned is what the file holds (the samples after quantisation),
// worked out from the samples written rather than by reading the file back:
// the plug-in's readers are under test too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/AudioData.h"

namespace vorn::test {

enum class ImpulseEncoding
{
    Wav16,
    Wav24,
    Wav32,
    WavFloat,
    Flac16,
    Flac24,
};

struct ImpulseFileCase
{
    ImpulseEncoding encoding;
    unsigned fileRate;

    // "wav16_44100", usable as a test name and a file name stem.
    std::string Name() const;
    // The file name extension: ".wav" or ".flac".
    const char* Extension() const;
};

// Every encoding at 44.1 and at 48 kHz.
std::vector<ImpulseFileCase> ExactnessCases();

// A test impulse, planar: decaying noise with a few sharp taps, the channels
// different, the largest sample 0.9 (so every integer format can hold it).
std::vector<std::vector<float>> TestImpulse(std::size_t channels, unsigned rate, double seconds,
                                            std::uint32_t seed = 1);

// Writes `channels` (planar, at `fileCase.fileRate`) to `path` in the case's
// encoding and returns the clip the file holds.
AudioData WriteImpulseFile(const std::filesystem::path& path, const ImpulseFileCase& fileCase,
                           const std::vector<std::vector<float>>& channels);

// The impulse the loader makes of `clip` with energy normalisation (the
// normalise control below 0) and otherwise neutral options: every sample
// times 1 / the largest channel's root sum of squares, resampled to the host
// rate, times `level`. Not for a clip that is a lone unit pulse (the loader
// leaves those unscaled).
AudioData EnergyNormalisedAtRate(AudioData clip, double hostRate, float level = 1.0f);

// y[n] = sum over k of h[k] x[n - k], for n over the input's length, in double.
std::vector<double> ReferenceConvolution(const std::vector<float>& input, const std::vector<float>& impulse);

// The largest |actual - expected| over the largest |expected|.
double LargestDifferenceRelativeToPeak(const std::vector<float>& actual, const std::vector<double>& expected);

}  // namespace vorn::test
