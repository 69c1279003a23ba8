/*
 * Adds a decaying train of echoes to one channel by reading a circular line at one tap and writing
 * input plus scaled echo back into it. Each block first turns moved controls into a tap distance
 * and two gains, then filters the samples. Activation must come before the first block, since it
 * sizes the line that the tap and write index walk through. The two sample loops share the write
 * index, so a block can pass from the gliding loop to the settled one at any sample.
 */
#include "plugins/effects/delays/VornDelay.h"

#include <algorithm>
#include <cmath>

#include "dsp/Finite.h"

namespace vorn {

namespace {

constexpr float kDefaultDelay = delay_ports::kPorts[delay_plugin::VornDelayPorts::kDelay].defaultValue;
constexpr float kDefaultLevel = delay_ports::kPorts[delay_plugin::VornDelayPorts::kLevel].defaultValue;
constexpr float kDefaultFeedback = delay_ports::kPorts[delay_plugin::VornDelayPorts::kFeedback].defaultValue;

std::size_t ActivatedLength(double sampleRate)
{
    // The two extra samples match the D + 2 rule of SetDelay: at 48 kHz this gives 76802, enough
    // for a D of 76800.
    return static_cast<std::size_t>(VornDelay::kActivatedSeconds * sampleRate) + 2;
}

}  // namespace

VornDelay::VornDelay(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false), delaySamples_(SamplesFor(kDefaultDelay, sampleRate)),
      levelGain_(LevelGainFor(kDefaultLevel)), feedbackGain_(FeedbackGainFor(kDefaultFeedback))
{
    // The longest delay needs D + 2 samples; the line grows into this room.
    line_.reserve(
        std::max<std::size_t>(SamplesFor(static_cast<float>(kLongestMs), sampleRate) + 2, ActivatedLength(sampleRate)));
    levelRamp_.SetSampleRate(static_cast<float>(sampleRate));
    levelRamp_.Jump(levelGain_);
    feedbackRamp_.SetSampleRate(static_cast<float>(sampleRate));
    feedbackRamp_.Jump(feedbackGain_);
    delayFade_.SetSampleRate(sampleRate);
}

std::uint32_t VornDelay::SamplesFor(float ms, double sampleRate)
{
    // Tested before the cast, because converting a negative double to an unsigned integer is
    // undefined.
    if (ms < 0.0f)
        return 1;
    // At 48 kHz, 350 ms becomes 16800 samples; anything above 4000 ms counts as 4000 ms, which
    // keeps D + 2 within the reservation.
    const double samples = 0.001 * sampleRate * std::min(static_cast<double>(ms), kLongestMs);
    const auto d = static_cast<std::uint32_t>(samples);
    return d == 0 ? 1 : d;
}

float VornDelay::LevelGainFor(float percent)
{
    // 50 % gives 0.25, and so does -50 %. Values outside the range, and NaN, fail the test and get
    // full level.
    if (percent >= -100.0f && percent <= 100.0f)
    {
        const float fraction = percent / 100.0f;
        return fraction * fraction;
    }
    return 1.0f;
}

float VornDelay::FeedbackGainFor(float percent)
{
    // Compared in double: the float nearest 99.9 lies slightly above it, so a control at its
    // maximum takes the cap. The gain stays below one either way, so the echoes die away.
    const double p = percent;
    if (p >= -99.9 && p <= 99.9)
    {
        const float fraction = percent / 100.0f;
        return fraction * fraction;
    }
    return kFeedbackCap;
}

void VornDelay::ConnectPort(uint32_t port, void* data)
{
    switch (port)
    {
    case kDelay: delay_.Connect(static_cast<const float*>(data)); break;
    case kLevel: level_.Connect(static_cast<const float*>(data)); break;
    case kFeedback: feedback_.Connect(static_cast<const float*>(data)); break;
    case kIn: in_ = static_cast<const float*>(data); break;
    case kOut: out_ = static_cast<float*>(data); break;
    default: break;
    }
}

void VornDelay::Activate()
{
    // Within the reserved room: shrinking or growing here never allocates.
    line_.resize(std::min(ActivatedLength(sampleRate), line_.capacity()));
    // Resizing keeps old samples and may leave the write index past a shortened end, so clearing
    // must follow it.
    Clear();
    controlsPending_ = true;
}

void VornDelay::Clear()
{
    std::fill(line_.begin(), line_.end(), 0.0f);
    write_ = 0;
}

void VornDelay::SetDelay(float ms)
{
    // At 48 kHz, 2000 ms needs 96002 samples and grows the activated line of 76802; 1000 ms fits
    // as it is. The line never shrinks here, so the write index and the old tap stay inside it.
    std::uint32_t d = SamplesFor(ms, sampleRate);
    const std::size_t required = std::size_t{d} + 2;
    if (line_.size() < required)
    {
        // Never beyond the reserved room, so no allocation: a line that could
        // not be reserved keeps its length and the tap stays inside it.
        line_.resize(std::min(required, line_.capacity()));
        if (line_.size() < required)
            d = static_cast<std::uint32_t>(line_.size() - 2);
    }
    delaySamples_ = d;
}

void VornDelay::ApplyControls(bool all)
{
    // Moved mid-signal, the echo crossfades from the old tap to the new one and
    // the gains glide over 0.1 s; the first settings apply at once.
    if (delay_.HasChanged() || all)
    {
        // Kept because SetDelay overwrites it. Times that truncate to the same count, such as 350
        // and 350.01 ms at 48 kHz, start no fade.
        const std::uint32_t before = delaySamples_;
        SetDelay(delay_.lastValue);
        if (all)
            delayFade_.Finish();
        else if (delaySamples_ != before)
        {
            oldDelaySamples_ = before;
            delayFade_.Start();
        }
    }
    if (level_.HasChanged() || all)
    {
        levelGain_ = LevelGainFor(level_.lastValue);
        all ? levelRamp_.Jump(levelGain_) : levelRamp_.To(levelGain_);
    }
    if (feedback_.HasChanged() || all)
    {
        feedbackGain_ = FeedbackGainFor(feedback_.lastValue);
        all ? feedbackRamp_.Jump(feedbackGain_) : feedbackRamp_.To(feedbackGain_);
    }
}

void VornDelay::Run(uint32_t frames)
{
    // Must precede the loops: after activation the line may be too short for the previous tap
    // until SetDelay has run.
    ApplyControls(controlsPending_);
    // Until all three controls are connected, every block applies them all again without glides.
    controlsPending_ = !(delay_.data && level_.data && feedback_.data);
    if (frames == 0 || !in_ || !out_)
        return;

    ProcessOrRecover(
        in_, out_, frames,
        [&] {
            const float* in = in_;
            float* out = out_;
            float* line = line_.data();
            const auto n = static_cast<std::uint32_t>(line_.size());
            const std::uint32_t d = delaySamples_;
            const float level = levelGain_;
            const float feedback = feedbackGain_;
            std::uint32_t w = write_;
            // The write position moves backwards, so the tap D ahead of it
            // holds what was written D + 1 samples ago.
            uint32_t i = 0;
            for (; i < frames && (delayFade_.Active() || levelRamp_.IsRamping() || feedbackRamp_.IsRamping()); ++i)
            {
                const float x = in[i];
                // With w below n and D at most n - 2, one subtraction wraps the sum: n = 76802, w
                // = 70000, D = 16800 gives 9998.
                std::uint32_t r = w + d;
                if (r >= n)
                    r -= n;
                float echo = line[r];
                if (delayFade_.Active())
                {
                    std::uint32_t o = w + oldDelaySamples_;
                    if (o >= n)
                        o -= n;
                    echo = static_cast<float>(delayFade_.Mix(line[o], echo));
                }
                w = w == 0 ? n - 1 : w - 1;
                // The echo is fed back before the level gain, so the level changes what is heard
                // but not how fast the echoes decay.
                line[w] = echo * feedbackRamp_.Step() + (x + kAntiDenormal);
                out[i] = x + echo * levelRamp_.Step();
            }
            // Continues at the sample where the last glide ended, with the gains now constant.
            for (; i < frames; ++i)
            {
                const float x = in[i];  // read before the output is written: in place is correct
                std::uint32_t r = w + d;
                if (r >= n)
                    r -= n;
                const float echo = line[r];
                w = w == 0 ? n - 1 : w - 1;
                line[w] = echo * feedback + (x + kAntiDenormal);
                out[i] = x + echo * level;
            }
            write_ = w;
        },
        [&] { Clear(); });
}

}  // namespace vorn
