/*
 * Edits, mixes, decodes and resamples a clip stored as one float vector per channel. Several loops
 * index the channels up to frameCount_, so a change of length has to reach the vectors and the
 * count together, as it does in SetLength, Erase and InsertZeroes. ConvertToMono finds each
 * channel's speaker through the mask and takes its weight from the table, while the resampling
 * calls end in Resample2, which converts one channel at a time. MonoToStereo sets a new mask; the
 * other operations leave it as it was, even when they change the number of channels.
 */
#include "audiofile/AudioData.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace vorn {

// Single-precision weights: 0.70710677 is the float nearest sqrt(1/2), 0.35355338 half of it.
const std::vector<ChannelMatrixValue> monoMatrix = {
    {SPEAKER_FRONT_LEFT, 0.70710677f}, {SPEAKER_FRONT_RIGHT, 0.70710677f},   {SPEAKER_FRONT_CENTER, 1.0f},
    {SPEAKER_SIDE_LEFT, 0.5f},         {SPEAKER_SIDE_RIGHT, 0.5f},           {SPEAKER_BACK_LEFT, 0.5f},
    {SPEAKER_BACK_RIGHT, 0.5f},        {SPEAKER_TOP_FRONT_LEFT, 0.5f},       {SPEAKER_TOP_FRONT_CENTER, 0.70710677f},
    {SPEAKER_TOP_FRONT_RIGHT, 0.5f},   {SPEAKER_TOP_BACK_LEFT, 0.35355338f}, {SPEAKER_TOP_BACK_RIGHT, 0.35355338f},
};

namespace {

constexpr int kSpeakerBits = 18;

[[noreturn]] void ThrowConversionFailed(int error)
{
    std::string message = "Sample rate conversion failed.";
    // src_strerror returns null for a code it does not know, and appending a null pointer would be
    // undefined.
    if (const char* text = error != 0 ? src_strerror(error) : nullptr)
        message += text;
    throw std::runtime_error(message);
}

// The converter's own refusal of a ratio, asked without converting anything.
[[noreturn]] void ThrowBadRatio(double ratio)
{
    float in = 0, out = 0;
    // The frame counts stay 0, so the one-sample buffers only supply valid pointers. If the call
    // reports no error, the exception is still thrown, just without a reason in its text.
    SRC_DATA data{};
    data.data_in = &in;
    data.data_out = &out;
    data.src_ratio = ratio;
    const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1);
    ThrowConversionFailed(error);
}

// A target rate that no conversion can reach (and that would not fit the rate field).
void CheckTargetRate(double rate)
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(rate >= 1.0 && rate < 1e12))
        ThrowBadRatio(std::nan(""));
}

float MonoWeight(ChannelMask bit)
{
    for (const ChannelMatrixValue& row : monoMatrix)
    {
        if (row.channel == bit)
            return row.weight;
    }
    // Low frequency and back centre are among the positions that end here, so they add nothing to
    // a mono mix.
    return 0.0f;
}

}  // namespace

ChannelMask GetChannel(std::size_t index, ChannelMask mask)
{
    // Each set bit that is passed uses up one step of the index. With mask 0x33 and index 2, bits
    // 0 and 1 bring the index to 0 and bit 4, back left, is returned.
    for (int b = 0; b < kSpeakerBits; ++b)
    {
        const std::uint32_t bit = 1u << b;
        if ((mask & bit) == 0)
            continue;
        if (index == 0)
            return static_cast<ChannelMask>(bit);
        --index;
    }
    throw std::logic_error("Channel mask does not match number of channels.");
}

AudioData::AudioData(std::size_t sampleRate, std::size_t channelCount, std::size_t frameCount)
    : sampleRate_(sampleRate), frameCount_(frameCount), channels_(channelCount, std::vector<float>(frameCount, 0.0f))
{}

void AudioData::setChannelCount(std::size_t count)
{
    const std::size_t old = channels_.size();
    channels_.resize(count);
    for (std::size_t c = old; c < count; ++c)
        channels_[c].resize(frameCount_, 0.0f);
}

void AudioData::SetLength(std::size_t frames)
{
    frameCount_ = frames;
    for (std::vector<float>& channel : channels_)
        channel.resize(frames, 0.0f);
}

void AudioData::Erase(std::size_t start, std::size_t end)
{
    // Clamping first lets one test cover both an empty range and a start past the end: on 100
    // frames, Erase(90, 200) removes 10 and Erase(100, 200) none.
    end = std::min<std::size_t>(end, frameCount_);
    if (start >= end)
        return;
    for (std::vector<float>& channel : channels_)
        channel.erase(channel.begin() + start, channel.begin() + end);
    frameCount_ -= end - start;
}

void AudioData::InsertZeroes(std::size_t index, std::size_t count)
{
    if (count == 0)
        return;
    // An index past the end appends.
    index = std::min<std::size_t>(index, frameCount_);
    for (std::vector<float>& channel : channels_)
        channel.insert(channel.begin() + index, count, 0.0f);
    frameCount_ += count;
}

void AudioData::Scale(float gain)
{
    for (std::vector<float>& channel : channels_)
    {
        for (float& x : channel)
            x *= gain;
    }
}

void AudioData::MonoToStereo()
{
    // Makes sure both channels exist before the copy: an empty clip gets two silent ones, and
    // channels beyond the second are dropped.
    setChannelCount(2);
    channels_[1] = channels_[0];
    channelMask_ = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
}

void AudioData::SetStereoWidth(float width)
{
    // A mono clip gains a silent right channel first, so the mix stays defined.
    setChannelCount(2);
    // The factors add up to 1, so left plus right stays the same at any width. Width 0.5 gives
    // 0.75 and 0.25: a pair of 1 and 0 becomes 0.75 and 0.25.
    const float a = (1.0f + width) * 0.5f;
    const float b = (1.0f - width) * 0.5f;
    std::vector<float>& left = channels_[0];
    std::vector<float>& right = channels_[1];
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        // Both inputs are read before either output is written, because the right result still
        // needs the old left sample.
        const float l = left[i];
        const float r = right[i];
        left[i] = a * l + b * r;
        right[i] = b * l + a * r;
    }
}

AudioData& AudioData::operator+=(const AudioData& other)
{
    if (frameCount_ < other.frameCount_)
        SetLength(other.frameCount_);
    // Channels `other` lacks stay as they are.
    const std::size_t channels = std::min(channels_.size(), other.channels_.size());
    // Channels that only `other` has are ignored. Samples are paired by index without a look at
    // either rate, so the caller brings both clips to one rate first.
    for (std::size_t c = 0; c < channels; ++c)
    {
        std::vector<float>& mine = channels_[c];
        const std::vector<float>& theirs = other.channels_[c];
        const std::size_t n = std::min(mine.size(), theirs.size());
        for (std::size_t i = 0; i < n; ++i)
            mine[i] += theirs[i];
    }
    return *this;
}

void AudioData::ConvertToMono()
{
    const std::size_t count = channels_.size();
    if (count <= 1)
        return;

    std::vector<float> weights;
    // A mask with more bits than channels still works: the channels take its lowest set bits in
    // order.
    if (channelMask_ != 0)
    {
        try
        {
            weights.reserve(count);
            for (std::size_t c = 0; c < count; ++c)
                weights.push_back(MonoWeight(GetChannel(c, static_cast<ChannelMask>(channelMask_))));
        }
        catch (const std::logic_error&)
        {
            // A mask with fewer bits than channels: mix as if there were none.
            weights.clear();
        }
    }

    std::vector<float>& mono = channels_[0];
    if (!weights.empty())
    {
        for (std::size_t i = 0; i < frameCount_; ++i)
        {
            // Summed apart from the output, since mono is channel 0 and is itself an input. The
            // sum is not divided by the total weight: front left and right both at 1.0 give about
            // 1.414.
            float sum = 0.0f;
            for (std::size_t c = 0; c < count; ++c)
                sum += weights[c] * channels_[c][i];
            mono[i] = sum;
        }
    }
    else if (count == 2)
    {
        const std::vector<float>& second = channels_[1];
        for (std::size_t i = 0; i < frameCount_; ++i)
            mono[i] = 0.5f * (mono[i] + second[i]);
    }
    // With no weights and three or more channels neither branch has run, and the first channel is
    // kept unchanged.
    channels_.resize(1);
}

std::vector<float> AudioData::AmbisonicDownmixChannel(const AmbisonicMicrophone& microphone) const
{
    if (channels_.size() < 3)
        throw std::logic_error("Ambisonic decoding needs at least three channels.");
    // Degrees to radians. Pattern 1 cancels x and y and leaves W times the square root of 2;
    // pattern 0.5 at direction 0 gives w of about 0.707, x of -0.5 and y of 0.
    const double theta = microphone.direction * 0.017453292519943295;
    const double p = microphone.pattern;
    const double w = 1.4142135623730951 * p;
    const double x = (p - 1.0) * std::cos(theta);
    const double y = (p - 1.0) * std::sin(theta);
    const std::vector<float>& W = channels_[0];
    const std::vector<float>& X = channels_[1];
    const std::vector<float>& Y = channels_[2];
    std::vector<float> out(frameCount_);
    for (std::size_t i = 0; i < frameCount_; ++i)
        out[i] = static_cast<float>(w * W[i] + x * X[i] + y * Y[i]);
    return out;
}

void AudioData::AmbisonicDownmix(const std::vector<AmbisonicMicrophone>& microphones)
{
    // Collected separately because every microphone reads the original W, X and Y. If decoding
    // throws, the clip is still unchanged.
    std::vector<std::vector<float>> decoded;
    decoded.reserve(microphones.size());
    for (const AmbisonicMicrophone& microphone : microphones)
        decoded.push_back(AmbisonicDownmixChannel(microphone));
    channels_ = std::move(decoded);
}

std::vector<float> AudioData::Resample2(double fromRate, double toRate, const std::vector<float>& samples)
{
    if (fromRate == toRate)
        return samples;
    // A source rate of 0 makes this infinite, which the finite test below catches.
    const double ratio = toRate / fromRate;
    // Refuse a ratio the converter would refuse, before sizing the output by it.
    if (!std::isfinite(ratio) || !src_is_valid_ratio(ratio))
        ThrowBadRatio(ratio);

    // Rounded down: 1000 samples from 44100 to 48000 give 1088.4, so room for 1088.
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(samples.size()) * toRate / fromRate), 0.0f);
    SRC_DATA data{};
    data.data_in = samples.data();
    data.data_out = out.data();
    data.input_frames = static_cast<long>(samples.size());
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1); error != 0)
        ThrowConversionFailed(error);
    // The converter may produce fewer frames than there was room for; the unused tail is cut off.
    out.resize(static_cast<std::size_t>(data.output_frames_gen), 0.0f);
    return out;
}

std::vector<float> AudioData::Resample(double fromRate, double toRate, const std::vector<float>& samples)
{
    return Resample2(fromRate, toRate, samples);
}

void AudioData::Resample(double newRate)
{
    CheckTargetRate(newRate);
    for (std::vector<float>& channel : channels_)
        channel = Resample2(static_cast<double>(sampleRate_), newRate, channel);
    // Set only after the loop, because each channel's conversion needs the old rate. The check
    // above keeps the value within the integer's range.
    sampleRate_ = static_cast<std::uint64_t>(newRate);
    frameCount_ = channels_.empty() ? 0 : channels_[0].size();
}

void AudioData::Resample(double newRate, AudioData& target) const
{
    CheckTargetRate(newRate);
    // The target must be a different clip, as its rate is overwritten before the source rate is
    // read below.
    target.sampleRate_ = static_cast<std::uint64_t>(newRate);
    target.setChannelCount(channels_.size());
    for (std::size_t c = 0; c < channels_.size(); ++c)
        target.channels_[c] = Resample2(static_cast<double>(sampleRate_), newRate, channels_[c]);
    target.frameCount_ = channels_.empty() ? 0 : target.channels_[0].size();
}

}  // namespace vorn
