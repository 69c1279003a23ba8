// The in-memory audio clip: one float vector per channel, with its sample rate
// and WAVE channel mask. The file readers return clips and the impulse loader
// reshapes and resamples them. Everything here runs off the audio thread
// (the loading thread, usually the host's worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// Speaker-position bits of the WAVE extensible format's channel mask. Only
// these 18 bits take part in channel lookup.
enum ChannelMask : std::uint32_t
{
    SPEAKER_NONE = 0x0,
    SPEAKER_FRONT_LEFT = 0x1,
    SPEAKER_FRONT_RIGHT = 0x2,
    SPEAKER_FRONT_CENTER = 0x4,
    SPEAKER_LOW_FREQUENCY = 0x8,
    SPEAKER_BACK_LEFT = 0x10,
    SPEAKER_BACK_RIGHT = 0x20,
    SPEAKER_FRONT_LEFT_OF_CENTER = 0x40,
    SPEAKER_FRONT_RIGHT_OF_CENTER = 0x80,
    SPEAKER_BACK_CENTER = 0x100,
    SPEAKER_SIDE_LEFT = 0x200,
    SPEAKER_SIDE_RIGHT = 0x400,
    SPEAKER_TOP_CENTER = 0x800,
    SPEAKER_TOP_FRONT_LEFT = 0x1000,
    SPEAKER_TOP_FRONT_CENTER = 0x2000,
    SPEAKER_TOP_FRONT_RIGHT = 0x4000,
    SPEAKER_TOP_BACK_LEFT = 0x8000,
    SPEAKER_TOP_BACK_CENTER = 0x10000,
    SPEAKER_TOP_BACK_RIGHT = 0x20000,
};

// One row of the mono mix-down table.
struct ChannelMatrixValue
{
    ChannelMask channel;
    float weight;
};

// Mix-down weights per speaker position; positions without a row weigh 0.
extern const std::vector<ChannelMatrixValue> monoMatrix;

// The bit of the channel at `index` under `mask` (bits counted upwards).
// Throws std::logic_error "Channel mask does not match number of channels."
// when the mask has too few bits.
ChannelMask GetChannel(std::size_t index, ChannelMask mask);

// A virtual microphone for first-order ambisonic decoding.
struct AmbisonicMicrophone
{
    double direction = 0;  // horizontal, degrees
    double elevation = 0;  // not used by the decoding; callers pass 0
    double pattern = 0.5;  // pattern factor p
};

class AudioData
{
public:
    AudioData() = default;
    AudioData(std::size_t sampleRate, std::size_t channelCount, std::size_t frameCount);

    std::uint32_t GetChannelMask() const { return channelMask_; }
    void SetChannelMask(std::uint32_t mask) { channelMask_ = mask; }
    std::uint64_t GetSampleRate() const { return sampleRate_; }
    void SetSampleRate(std::uint64_t rate) { sampleRate_ = rate; }
    std::uint64_t GetFrameCount() const { return frameCount_; }
    // Sets the count only; the readers keep the channels' lengths in step.
    void SetFrameCount(std::uint64_t frames) { frameCount_ = frames; }
    std::size_t GetChannelCount() const { return channels_.size(); }

    std::vector<float>& Channel(std::size_t index) { return channels_[index]; }
    const std::vector<float>& Channel(std::size_t index) const { return channels_[index]; }
    std::vector<std::vector<float>>& Channels() { return channels_; }
    const std::vector<std::vector<float>>& Channels() const { return channels_; }

    // Grows (new channels hold frame-count zeros) or shrinks the channel list.
    void setChannelCount(std::size_t count);
    // Sets the frame count and resizes every channel to it, padding with zeros.
    void SetLength(std::size_t frames);

    // Removes frames [start, end) from every channel; nothing when start >= end.
    void Erase(std::size_t start, std::size_t end);
    // Inserts `count` zero frames before frame `index`.
    void InsertZeroes(std::size_t index, std::size_t count);
    void Scale(float gain);
    // Exactly two channels, the second a copy of the first; mask front left and right.
    void MonoToStereo();
    // Width 1 leaves the pair, 0 makes both the average, -1 swaps them.
    void SetStereoWidth(float width);
    // Adds `other` sample by sample, lengthening this clip to the longer one.
    AudioData& operator+=(const AudioData& other);
    // Mixes all channels into one by the speaker weights of the mask, or
    // averages a pair when the mask is 0 or does not fit.
    void ConvertToMono();
    // Replaces the channels with one per microphone, decoded from W, X, Y.
    void AmbisonicDownmix(const std::vector<AmbisonicMicrophone>& microphones);
    std::vector<float> AmbisonicDownmixChannel(const AmbisonicMicrophone& microphone) const;

    // Converts the whole clip to `newRate` (band-limited sinc, medium quality).
    void Resample(double newRate);
    void Resample(double newRate, AudioData& target) const;
    static std::vector<float> Resample2(double fromRate, double toRate, const std::vector<float>& samples);
    static std::vector<float> Resample(double fromRate, double toRate, const std::vector<float>& samples);

private:
    std::uint32_t channelMask_ = 0;
    std::uint64_t sampleRate_ = 0;
    std::uint64_t frameCount_ = 0;
    std::vector<std::vector<float>> channels_;
};

}  // namespace vorn
