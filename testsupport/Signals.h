// Test signals every test may use: a sine, repeatable noise, a plucked-string
// note at any pitch and the guitar-like plucked-string clip of the main job.
// The same arguments always give the same samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::test {

// amplitude * sin(2 pi f n / rate), n = 0 ... frames-1.
std::vector<float> Sine(double frequencyHz, double sampleRate, std::size_t frames, double amplitude = 0.5);

// Uniform noise in [-amplitude, amplitude) from a linear congruential generator
// started at `seed`.
std::vector<float> Noise(std::size_t frames, float amplitude, std::uint32_t seed = 12345);

// One plucked string (a tuned delay-line loop with a damping filter, excited by
// a noise burst shaped by the picking position), sounding `frequencyHz` for
// `frames` samples and dying away by 60 dB over `decaySeconds`; peak
// `peak`. `velocity` (0 to 1] makes the pluck brighter. The period must hold
// at least two samples: frequencyHz below sampleRate / 2.6.
std::vector<float> PluckedNote(double frequencyHz, double sampleRate, std::size_t frames, float peak = 0.5f,
                               double velocity = 0.9, double decaySeconds = 2.5, std::uint32_t seed = 20240611u);

// The main job's clip: six plucked strings strumming E minor, C, G and D and a
// single-note line at 100 beats per minute, DC removed, peak -6 dBFS (0.5).
std::vector<float> PluckedClip(double seconds, double sampleRate);

}  // namespace vorn::test
