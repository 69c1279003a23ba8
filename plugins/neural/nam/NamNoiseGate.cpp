/*
 * Turns the level of each channel into a gain per sample and applies such gains to a signal.
 * Trigger::Process smooths the squared input, moves a reduction in dB towards a target set by the
 * threshold, and writes the resulting gains while passing its audio through unchanged. It then
 * gives its listeners a pointer to those gains, which Gain::Process multiplies into its own input.
 * The trigger must therefore run before its Gain in each block, with the same channel and frame
 * counts, and must outlive it. Level, reduction, hold time and state carry over from block to
 * block.
 */
#include "plugins/neural/nam/NamNoiseGate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace dsp {

void NamDSP::_PrepareBuffers(size_t numChannels, size_t numFrames)
{
    if (ChannelCount() == numChannels && FrameCount() == numFrames)
        return;
    outputs_.resize(numChannels);
    outputPointers_.resize(numChannels);
    for (size_t c = 0; c < numChannels; ++c)
    {
        outputs_[c].resize(numFrames, 0.0f);
        // Fetched anew after each resize, because growing a vector may move its samples.
        outputPointers_[c] = outputs_[c].data();
    }
}

namespace noise_gate {

void Trigger::_PrepareBuffers(size_t numChannels, size_t numFrames)
{
    // Read before the base call, which resizes outputs_ and with it the value ChannelCount
    // returns.
    const size_t oldChannels = ChannelCount();
    if (oldChannels == numChannels && FrameCount() == numFrames)
        return;
    NamDSP::_PrepareBuffers(numChannels, numFrames);
    // A change of frame count alone skips this, so varying block sizes do not disturb a gate in
    // motion. When the channel count changes, all channels restart as moving with nothing held,
    // while those that remain keep their level and reduction.
    if (oldChannels != numChannels)
    {
        state_.assign(numChannels, kMoving);
        timeHeld_.assign(numChannels, 0.0);
        lastGainReduction_.resize(numChannels, kClosedDb);
        level_.resize(numChannels, kMinLevel);
        gainOutputs_.resize(numChannels);
    }
    for (auto& gains : gainOutputs_)
        gains.resize(numFrames, 0.0f);
}

void Trigger::Reset()
{
    std::fill(lastGainReduction_.begin(), lastGainReduction_.end(), kClosedDb);
    std::fill(state_.begin(), state_.end(), kMoving);
    std::fill(level_.begin(), level_.end(), kMinLevel);
    std::fill(timeHeld_.begin(), timeHeld_.end(), 0.0);
}

void Trigger::ResetOpen()
{
    Reset();
    // Has to come after Reset, which closes the gate. The state stays kMoving, so a quiet input
    // starts closing at once, without the hold time.
    std::fill(lastGainReduction_.begin(), lastGainReduction_.end(), 0.0);
}

float** Trigger::Process(float** inputs, size_t numChannels, size_t numFrames)
{
    PrepareBuffers(numChannels, numFrames);
    const double dt = 1.0 / sampleRate;
    // The factor that halves the level after `time` seconds of silence: 0.05 s at 48000 Hz is 2400
    // samples, giving about 0.99971 per sample. The sample rate and the times must be above zero,
    // as they are divisors here.
    const double alpha = std::pow(0.5, 1.0 / (time * sampleRate));
    // The largest moves per sample in dB. At 48000 Hz the default times allow 1.25 up and 0.05
    // down, so the full 120 dB takes at least 96 samples to open and 2400 to close.
    const double maxOpenStep = 120.0 / openTime * dt;
    const double maxCloseStep = 120.0 / closeTime * dt;
    // The logarithm of the level costs more than the rest of the gate. It is
    // taken only where it decides something: near the threshold, and below it
    // while the gate is not shut. Clearly above or below the threshold (by far
    // more than rounding), and below the level at which a shut gate stays shut,
    // a comparison of levels gives the same result.
    const double thresholdLevel = std::pow(10.0, threshold / 20.0);
    const double surelyBelow = thresholdLevel * (1.0 - kLevelMargin);
    const double surelyAbove = thresholdLevel * (1.0 + kLevelMargin);
    // The level at which the target reaches -120 dB. With ratio 1.5 that is sqrt(120 / 1.5) = 8.94
    // units under the threshold, so -68.94 for a threshold of -60. With a ratio of 0 or less the
    // bound is 0, which no level can fall below, as levels are at least kMinLevel.
    const double staysShut =
        ratio > 0.0 ? std::pow(10.0, (threshold - std::sqrt(-kClosedDb / ratio)) / 20.0) * (1.0 - kLevelMargin) : 0.0;
    for (size_t c = 0; c < numChannels; ++c)
    {
        const float* in = inputs[c];
        float* gains = gainOutputs_[c].data();
        double level = level_[c];
        double reduction = lastGainReduction_[c];
        double held = timeHeld_[c];
        int state = state_[c];
        for (size_t s = 0; s < numFrames; ++s)
        {
            const double x = in[s];
            // The lower limit keeps the level above zero, so that log10 stays finite.
            level = std::clamp(alpha * level + (1.0 - alpha) * x * x, kMinLevel, kMaxLevel);
            const bool below = level < surelyBelow   ? true
                               : level > surelyAbove ? false
                                                     : 20.0 * std::log10(level) < threshold;
            float gain;
            if (state == kHolding)
            {
                gain = 1.0f;
                reduction = 0.0;
                if (below)
                {
                    // Only an unbroken stretch below the threshold counts, since one sample at or
                    // above it resets `held`. The sample that ends the hold still gets gain 1;
                    // closing begins with the next.
                    held += dt;
                    if (held >= holdTime)
                        state = kMoving;
                }
                else
                {
                    held = 0.0;
                }
            }
            else if (below && reduction <= kClosedDb && level < staysShut)
            {
                // Shut, and the target is further down still.
                gain = 0.0f;
            }
            else
            {
                double target = 0.0;
                if (below)
                {
                    const double under = 20.0 * std::log10(level) - threshold;
                    // Grows with the square of the distance, so the gate can settle partly closed:
                    // 4 units under with ratio 1.5 gives -24 dB, 10 units give -150, which is cut
                    // to -120 below.
                    target = -ratio * under * under;
                }
                double step = (target - reduction) / 2.0;
                bool decided = false;
                gain = 0.0f;
                if (target > reduction)
                {
                    // Far from the target the limit rules, near it the halving: opening from -120
                    // dB towards 0, half the distance is 60 but the default step is 1.25, until
                    // 2.5 dB remain.
                    reduction += std::clamp(step, 0.0, maxOpenStep);
                    // Halving the distance never lands on 0 exactly (the last
                    // step rounds to nothing); this close, the float gain is 1
                    // already, and the gate is open.
                    if (reduction >= -kOpenDb)
                    {
                        reduction = 0.0;
                        state = kHolding;
                        held = 0.0;
                        gain = 1.0f;
                        decided = true;
                    }
                }
                else if (target < reduction)
                {
                    reduction += std::clamp(step, -maxCloseStep, 0.0);
                    if (reduction < kClosedDb)
                    {
                        reduction = kClosedDb;
                        decided = true;
                    }
                }
                // Equals 10^(reduction / 20), written with the natural logarithm of 10: -20 dB
                // gives 0.1. Fully closed is forced to exact silence instead of the 0.000001 the
                // formula would give.
                if (!decided)
                    gain = reduction <= kClosedDb ? 0.0f : std::exp(static_cast<float>(reduction) * 0.05f * 2.3025851f);
            }
            gains[s] = gain;
        }
        level_[c] = level;
        lastGainReduction_[c] = reduction;
        timeHeld_[c] = held;
        state_[c] = state;
    }
    // Passes the address, not a copy, so a listener sees whatever this trigger computed last.
    for (Gain* listener : listeners_)
        listener->SetGainSource(&gainOutputs_);
    for (size_t c = 0; c < numChannels; ++c)
        std::copy(inputs[c], inputs[c] + numFrames, outputs_[c].data());
    return outputPointers_.data();
}

float** Gain::Process(float** inputs, size_t numChannels, size_t numFrames)
{
    PrepareBuffers(numChannels, numFrames);
    if (!gainSource_)
        throw std::runtime_error("Gain module has no trigger to read its gains from.");
    const auto& source = *gainSource_;
    // These checks come before any gain is read: the source has the shape of the trigger's last
    // block, and a larger block here would read past its end.
    if (source.size() != numChannels)
        throw std::runtime_error("Gain module expected to operate on " + std::to_string(source.size()) +
                                 "channels, but " + std::to_string(numChannels) + " were provided.");
    if (source.empty() && numFrames > 0)
        throw std::runtime_error("No channels expected by gain module, yet " + std::to_string(numFrames) +
                                 " were provided?");
    if (!source.empty() && source[0].size() != numFrames)
        throw std::runtime_error("Gain module expected to operate on " + std::to_string(source[0].size()) +
                                 "frames, but " + std::to_string(numFrames) + " were provided.");
    for (size_t c = 0; c < numChannels; ++c)
        for (size_t s = 0; s < numFrames; ++s)
            outputs_[c][s] = inputs[c][s] * source[c][s];
    return outputPointers_.data();
}

}  // namespace noise_gate
}  // namespace dsp
