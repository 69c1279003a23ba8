#include "plugins/effects/basic/VornNoiseGate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/DbToGain.h"
#include "dsp/Finite.h"

namespace {

// Threshold and hysteresis convert without a floor of their own: their ranges
// never reach it.
constexpr float kThresholdFloorDb = -192.0f;
// A released level this close to 0 dB counts as fully open.
constexpr double kOpenLevelDb = -1e-7;
// The closed and hold states test the input in chunks of this many samples.
constexpr uint32_t kChunk = 16;
// A threshold moved down under a steady note opens the gate with no onset to
// cover the attack: an opening within kThresholdMoveMs of a threshold change
// takes at least kThresholdAttackMs, so the knob does not click.
constexpr float kThresholdMoveMs = 50.0f;
constexpr float kThresholdAttackMs = 10.0f;

// [any] The smallest float at or above `threshold`: for a float x,
// x >= threshold exactly when x >= this.
float FloatAtOrAbove(double threshold)
{
    const float f = static_cast<float>(threshold);
    return static_cast<double>(f) < threshold ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

// [audio] True when a sample of x[0, n) reaches `threshold` in magnitude;
// without an early exit, so that the loop vectorises.
bool AnyReaches(const float* x, uint32_t n, float threshold)
{
    uint32_t any = 0;
    for (uint32_t k = 0; k < n; ++k)
        any |= static_cast<uint32_t>(std::fabs(x[k]) >= threshold);
    return any != 0;
}

}  // namespace

VornNoiseGate::VornNoiseGate(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornNoiseGateBase(sampleRate, bundlePath, features)
{}

void VornNoiseGate::Activate()
{
    // The controls are read in the first block, not here: hosts may connect
    // them after activating.
    VornNoiseGateBase::Activate();
}

void VornNoiseGate::Run(uint32_t frames)
{
    UpdateControls();
    Mix(frames);
}

std::uint64_t VornNoiseGate::ToSamples(float ms) const
{
    // Never shorter than one sample (and never a count made from a NaN).
    const double samples = static_cast<double>(ms) * (0.001 * sampleRate);
    return samples >= 1.0 ? static_cast<std::uint64_t>(samples) : 1;
}

void VornNoiseGate::UpdateControls()
{
    if (threshold.HasChanged())
    {
        threshold.UpdateDbGain(kThresholdFloorDb);
        openThreshold_ = threshold.derivedValue;
        if (thresholdRead_)
            thresholdMoving_ = ToSamples(kThresholdMoveMs);
        thresholdRead_ = true;
    }
    if (hysteresis.HasChanged())
        hysteresis.UpdateDbGain(kThresholdFloorDb);
    closeThreshold_ = hysteresis.derivedValue * openThreshold_;
    closeThresholdFloat_ = FloatAtOrAbove(closeThreshold_);
    reduction.HasChanged();
    attackSamples_ = ToSamples(attack.GetValue());
    holdSamples_ = ToSamples(hold.GetValue());
    releaseSamples_ = ToSamples(release.GetValue());
}

void VornNoiseGate::EnterClosed()
{
    state_ = kClosed;
    reduction.HasChanged();
    const float r = Reduction();
    level_ = r;
    // The bottom of the reduction's range passes nothing at all.
    closedGain_ = r == reduction.min ? 0.0f : vorn::DbToGain(r);
}

void VornNoiseGate::Open()
{
    reduction.HasChanged();
    AttackFrom(Reduction(), OpeningSamples());
}

std::uint64_t VornNoiseGate::OpeningSamples() const
{
    return thresholdMoving_ ? std::max(attackSamples_, ToSamples(kThresholdAttackMs)) : attackSamples_;
}

void VornNoiseGate::AttackFrom(double levelDb, std::uint64_t samples)
{
    state_ = kAttack;
    step_ = -levelDb / static_cast<double>(samples);
    level_ = levelDb + step_;  // the first step at once
}

void VornNoiseGate::EnterHold()
{
    state_ = kHold;
    level_ = 0;
    step_ = 0;
    holdCount_ = holdSamples_;
}

void VornNoiseGate::EnterRelease()
{
    state_ = kRelease;
    reduction.HasChanged();
    step_ = Reduction() / static_cast<float>(releaseSamples_);
    level_ = step_;  // the first step at once, from 0 dB
}

uint32_t VornNoiseGate::RunClosed(uint32_t i, uint32_t frames)
{
    const float* source = in;
    float* target = out;
    const float gain = closedGain_;
    const float open = static_cast<float>(openThreshold_);
    while (i < frames)
    {
        const uint32_t n = std::min(kChunk, frames - i);
        if (!AnyReaches(source + i, n, open))
        {
            for (uint32_t k = i; k < i + n; ++k)
                target[k] = gain * source[k];
            i += n;
            continue;
        }
        for (const uint32_t end = i + n; i < end; ++i)
        {
            const float x = source[i];
            target[i] = gain * x;
            // This sample still gets the closed gain; the attack starts with the next.
            if (std::fabs(x) >= open)
            {
                Open();
                return i + 1;
            }
        }
    }
    return frames;
}

uint32_t VornNoiseGate::RunAttack(uint32_t i, uint32_t frames)
{
    const float* source = in;
    float* target = out;
    for (; i < frames; ++i)
    {
        if (level_ >= 0)
        {
            EnterHold();
            return i;
        }
        target[i] = static_cast<float>(source[i] * vorn::DbToGain(level_));
        level_ += step_;
    }
    return frames;
}

uint32_t VornNoiseGate::RunHold(uint32_t i, uint32_t frames)
{
    level_ = 0;
    if (holdCount_ == 0)
    {
        EnterRelease();
        return i;
    }
    const float* source = in;
    float* target = out;
    const float close = closeThresholdFloat_;
    while (i < frames)
    {
        const uint32_t n = std::min(kChunk, frames - i);
        if (holdCount_ > n && holdSamples_ > n)
        {
            // The count cannot run out within this chunk: only its last loud
            // sample matters, which reloads the count.
            uint32_t last = n;
            for (uint32_t k = n; k-- > 0;)
            {
                if (std::fabs(source[i + k]) >= close)
                {
                    last = k;
                    break;
                }
            }
            for (uint32_t k = i; k < i + n; ++k)
                target[k] = source[k];
            holdCount_ = last < n ? holdSamples_ - (n - 1 - last) : holdCount_ - n;
            i += n;
            continue;
        }
        for (const uint32_t end = i + n; i < end; ++i)
        {
            const float x = source[i];
            target[i] = x;
            --holdCount_;
            // Negative peaks count as much as positive ones.
            if (std::fabs(x) >= close)
                holdCount_ = holdSamples_;
            if (holdCount_ == 0)
            {
                EnterRelease();
                return i + 1;
            }
        }
    }
    return frames;
}

uint32_t VornNoiseGate::RunRelease(uint32_t i, uint32_t frames)
{
    const double r = Reduction();
    const double open = openThreshold_;
    const float* source = in;
    float* target = out;
    for (; i < frames; ++i)
    {
        if (r >= level_)
        {
            EnterClosed();
            return i;
        }
        const float x = source[i];
        target[i] = x * vorn::DbToGain(static_cast<float>(level_));
        level_ += step_;
        if (std::fabs(x) > open)
        {
            // Re-open from the level reached, not from the reduction.
            if (level_ < kOpenLevelDb)
                AttackFrom(level_, OpeningSamples());
            else
                EnterHold();
            return i + 1;
        }
    }
    return frames;
}

void VornNoiseGate::Mix(uint32_t frames)
{
    // What a state does at the start of each block spent in it.
    if (state_ == kClosed)
        EnterClosed();
    else if (state_ == kRelease)
        reduction.HasChanged();

    uint32_t i = 0;
    while (i < frames)
    {
        switch (state_)
        {
        case kClosed: i = RunClosed(i, frames); break;
        case kAttack: i = RunAttack(i, frames); break;
        case kHold: i = RunHold(i, frames); break;
        default: i = RunRelease(i, frames); break;
        }
    }
    if (state_ == kAttack && level_ >= 0)
        EnterHold();
    else if (state_ == kRelease && Reduction() >= level_)
        EnterClosed();

    // A non-finite input sample: silence for the block, and the gate starts
    // again closed.
    if (vorn::SilenceIfNotFinite(out, frames))
        EnterClosed();

    thresholdMoving_ -= std::min<std::uint64_t>(thresholdMoving_, frames);
    gain.SetValue(static_cast<float>(level_), frames);
    gateOpen.SetValue(state_ == kAttack || state_ == kHold ? 1.0f : 0.0f, frames);
}
