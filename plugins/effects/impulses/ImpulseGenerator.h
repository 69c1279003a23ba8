// The impulse responses shipped in the bundle, made from small text files of
// settings by the generator program (tools/GenerateImpulses.cpp); the test
// regenerates them and compares with the committed files.
//
// Room: a stereo room reverb. Each channel has its own early reflections and
// its own late tail of noise under an exponential envelope that falls by
// 60 dB at `decay_seconds`, low-passed more and more as it decays (the air
// takes the highs first) with its power kept on the envelope. The channels
// share only the direct sound, so they are largely uncorrelated.
//
// Cabinet: a mono loudspeaker cabinet: a unit pulse, a few very short cone and
// back-panel reflections, then a chain of biquad sections (high-pass, low-pass
// and peaking, designed by bilinear transform) for the speaker's band and its
// resonances.
//
// Both are deterministic: a fixed seed feeds our own generator, so the same
// settings give the same file on every machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audiofile/AudioData.h"

namespace vorn::impulses {

struct BiquadSetting
{
    std::string kind;  // "highpass", "lowpass" or "peak"
    double frequency = 1000.0;
    double q = 0.70710678;
    double gainDb = 0.0;  // peak only
};

struct ImpulseSettings
{
    std::string kind;  // "room" or "cabinet"
    std::uint32_t seed = 1;
    unsigned sampleRate = 48000;
    double seconds = 1.0;
    double peak = 0.5;          // the largest sample's magnitude
    double fadeSeconds = 0.05;  // raised-cosine fade at the end
    // Room:
    double decaySeconds = 1.2;    // time to fall by 60 dB
    double directGain = 0.5;      // direct sound, relative to the tail's start level
    double onsetSeconds = 0.004;  // where the tail begins
    unsigned earlyReflections = 10;
    double earlyEndSeconds = 0.06;
    double brightHz = 12000.0;  // tail low-pass at the start
    double darkHz = 2500.0;     // ... and once it has decayed by 60 dB
    double lowCutHz = 40.0;
    // Cabinet:
    std::vector<double> reflectionSeconds;  // delay of each reflection
    std::vector<double> reflectionGains;
    std::vector<BiquadSetting> sections;
};

// Reads settings ("name value ..." per line, '#' starts a comment). Throws
// std::runtime_error naming the file and line for anything it does not know.
ImpulseSettings ReadImpulseSettings(const std::filesystem::path& path);

// The impulse the settings describe, at their sample rate.
AudioData GenerateImpulse(const ImpulseSettings& settings);

// Writes a clip as a 32-bit float WAV file; throws std::runtime_error on failure.
void WriteImpulse(const AudioData& clip, const std::filesystem::path& path);

// A biquad section's coefficients, normalised so that a0 = 1.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
Biquad DesignBiquad(const BiquadSetting& setting, double sampleRate);

}  // namespace vorn::impulses
