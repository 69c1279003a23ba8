// WAV reading and writing for the test host (libsndfile): mono or stereo (any
// channel count), 32-bit float or 16/24-bit PCM.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vorn::host {

struct AudioData
{
    double sampleRate = 48000;
    std::vector<std::vector<float>> channels;  // planar

    std::size_t Frames() const { return channels.empty() ? 0 : channels[0].size(); }
    std::size_t ChannelCount() const { return channels.size(); }
};

enum class SampleFormat
{
    Float32,
    Pcm16,
    Pcm24
};

bool ParseSampleFormat(const std::string& text, SampleFormat& format);

// Throws std::runtime_error with libsndfile's message on failure.
AudioData ReadWav(const std::string& path);
void WriteWav(const std::string& path, const AudioData& audio, SampleFormat format = SampleFormat::Float32);

struct Levels
{
    double peak = 0;  // largest magnitude
    double rms = 0;
    bool finite = true;  // no NaN or infinity anywhere
};

Levels Measure(const std::vector<float>& samples);
Levels Measure(const AudioData& audio);  // over every channel

}  // namespace vorn::host
