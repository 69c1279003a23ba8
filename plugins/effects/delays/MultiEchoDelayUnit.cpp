#include "plugins/effects/delays/MultiEchoDelayUnit.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace vorn_multi_echo {

void VornMultiEchoDelayUnit::Prepare(double sampleRate, float reservedMs, float maxDelayMs)
{
    sampleRate_ = sampleRate;
    growTo_ = SamplesFor(maxDelayMs);
    line_.reserve(SamplesFor(reservedMs));
    tail_.assign(SamplesFor(kTailMs), 0.0f);
    tailLength_ = 0;
    fadeInPosition_ = tail_.size();
    rampLength_ = SamplesFor(kTailMs);
    rampPosition_ = rampLength_;
}

std::uint64_t VornMultiEchoDelayUnit::SamplesFor(float delayMs) const
{
    const double samples = sampleRate_ * 0.001 * static_cast<double>(delayMs);
    return samples >= 1.0 ? static_cast<std::uint64_t>(samples) : 1;
}

void VornMultiEchoDelayUnit::Activate(Mode mode, float delayMs, float levelPercent, float feedbackPercent, float pan)
{
    // Whatever the line took in so far may still be sounding.
    if (level_ != 0.0f || feedback_ != 0.0f || Ramping())
        quietSamples_ = 0;
    const float levelWas = CurrentLevel();
    const float feedbackWas = CurrentFeedback();

    const std::uint64_t length = SamplesFor(delayMs);
    if (length != length_)
    {
        // The new line's input fades in only where the old one was taking in
        // sound: input that starts from silence makes no step to smooth.
        const bool fed = length_ != 0 && lastInput_ != 0.0f;
        KeepTail();
        bool resized = true;
        if (length > line_.capacity())
        {
            // Room for the longest delay at once, so a line grows at most once.
            try
            {
                std::vector<float> grown;
                grown.reserve(std::max<std::size_t>(length, growTo_));
                grown.assign(length, 0.0f);
                line_.swap(grown);
            }
            catch (const std::bad_alloc&)
            {
                resized = false;  // keep the old line: its delay and its echoes
                tailLength_ = 0;
            }
        }
        else
        {
            line_.assign(length, 0.0f);
        }
        if (resized)
        {
            length_ = length;
            writeIndex_ = 0;
            quietSamples_ = length_;
            // The new line's first echo fades in as the old one fades out.
            fadeInPosition_ = fed ? 0 : tail_.size();
        }
    }

    level_ = static_cast<float>(static_cast<double>(levelPercent) * 0.01);
    feedback_ = static_cast<float>(static_cast<double>(feedbackPercent) * 0.01);
    if (mode == Mode::Left && pan > 0.0f)
        level_ *= 1.0f - pan;
    else if (mode == Mode::Right && pan < 0.0f)
        level_ *= 1.0f + pan;

    // A new level under a sounding input, or a new feedback over echoes still
    // in the line, would step the echoes one delay later: both glide there
    // over 10 ms instead.
    const bool levelSteps = level_ != levelWas && lastInput_ != 0.0f;
    const bool feedbackSteps = feedback_ != feedbackWas && quietSamples_ < length_;
    if (length_ != 0 && (levelSteps || feedbackSteps))
    {
        levelFrom_ = levelWas;
        feedbackFrom_ = feedbackWas;
        rampPosition_ = 0;
    }
    else
    {
        rampPosition_ = rampLength_;
    }
}

float VornMultiEchoDelayUnit::CurrentLevel() const
{
    return Ramping() ? RampValue(levelFrom_, level_) : level_;
}

float VornMultiEchoDelayUnit::CurrentFeedback() const
{
    return Ramping() ? RampValue(feedbackFrom_, feedback_) : feedback_;
}

float VornMultiEchoDelayUnit::RampValue(float from, float to) const
{
    const float t = static_cast<float>(rampPosition_ + 1) / static_cast<float>(rampLength_);
    return from + (to - from) * t;
}

void VornMultiEchoDelayUnit::KeepTail()
{
    // The echoes the old line was about to give, fading out over a few
    // milliseconds (a raised cosine), instead of stopping dead.
    tailPosition_ = 0;
    tailLength_ = 0;
    if (length_ == 0 || Silent())
        return;
    const std::uint64_t m = std::min<std::uint64_t>(tail_.size(), length_);
    for (std::uint64_t k = 0; k < m; ++k)
    {
        const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(k + 1) / static_cast<double>(m));
        tail_[k] = static_cast<float>(w * static_cast<double>(line_[(writeIndex_ + k) % length_]));
    }
    tailLength_ = m;
}

void VornMultiEchoDelayUnit::Run(std::uint32_t frames, const float* input, float* output)
{
    for (std::uint32_t i = 0; i < frames && tailPosition_ < tailLength_; ++i)
        output[i] += tail_[tailPosition_++];
    if (frames > 0)
        lastInput_ = input[frames - 1];
    if (length_ == 0 || Silent())
        return;
    float* line = line_.data();
    const float level = level_;
    const float feedback = feedback_;
    std::uint64_t j = writeIndex_;
    std::uint32_t rampedThisRun = 0;
    // In stretches up to the end of the line, so the inner loop has no wrap.
    for (std::uint32_t h = 0; h < frames;)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - h, length_ - j));
        float* l = line + j;
        const float* x = input + h;
        float* y = output + h;
        std::uint32_t k = 0;
        for (const std::uint64_t fade = tail_.size(); k < n && (fadeInPosition_ < fade || Ramping()); ++k)
        {
            double w = 1.0;
            if (fadeInPosition_ < fade)
            {
                w = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(fadeInPosition_ + 1) /
                                         static_cast<double>(fade));
                ++fadeInPosition_;
            }
            float lv = level, fb = feedback;
            if (Ramping())
            {
                lv = RampValue(levelFrom_, level);
                fb = RampValue(feedbackFrom_, feedback);
                ++rampPosition_;
                ++rampedThisRun;
            }
            const float echo = l[k];
            y[k] += echo;
            l[k] = static_cast<float>(w * static_cast<double>(lv * x[k])) + fb * echo;
        }
        for (; k < n; ++k)
        {
            const float echo = l[k];
            y[k] += echo;
            l[k] = level * x[k] + feedback * echo;
        }
        h += n;
        j += n;
        if (j == length_)
            j = 0;
    }
    writeIndex_ = j;
    if (level == 0.0f && feedback == 0.0f)
        quietSamples_ += frames - rampedThisRun;
}

void VornMultiEchoDelayUnit::Clear()
{
    std::fill(line_.begin(), line_.end(), 0.0f);
    writeIndex_ = 0;
    quietSamples_ = length_;
    tailLength_ = 0;
    rampPosition_ = rampLength_;
}

}  // namespace vorn_multi_echo
