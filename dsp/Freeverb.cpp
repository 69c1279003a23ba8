#include "dsp/Freeverb.h"

#include <algorithm>
#include <cmath>

namespace QmNumerics {

namespace {

float Unit(float x)
{
    return std::fmax(0.0f, std::fmin(1.0f, x));  // NaN becomes 1
}

}  // namespace

void Freeverb::DelayLine::Init(std::int32_t delay)
{
    samples.assign(static_cast<std::size_t>(delay) + 1, 0.0f);
    write = 0;
    // Trails the write position by `delay`, modulo the length delay + 1.
    read = 1u % static_cast<std::uint32_t>(samples.size());
}

Freeverb::Freeverb(float sampleRate)
{
    Init(sampleRate);
}

void Freeverb::Init(float sampleRate)
{
    const double scale = static_cast<double>(sampleRate) * 2.0833333333333333e-05;  // rate / 48000
    for (int i = 0; i < kCombs; ++i)
        combLengths_[i] = static_cast<std::int32_t>(std::floor(scale * kcDelayLengths[i]));
    for (int i = 0; i < kAllPasses; ++i)
        allPassLengths_[i] = static_cast<std::int32_t>(std::floor(scale * kaDelayLengths[i]));
    sampleRate_ = sampleRate;
    effectMix_ = 0.75f;
    allPassGain_ = 0.5f;
    inputGain_ = fixedGain;
    roomSize_ = 0.91f;
    roomSizeInEffect_ = 0.91f;
    damping_ = 0.1f;
    dampingInEffect_ = 0.1f;
    wet1_ = 0.8181818f;
    wet2_ = 0.0f;
    dry_ = 0.37931034f;
    width_ = 1.0f;
    frozen_ = false;
    tails_ = true;
    for (int i = 0; i < kCombs; ++i)
    {
        combL_[i].Init(combLengths_[i]);
        combR_[i].Init(combLengths_[i] + kStereoSpread);
        dampL_[i] = OnePole{1.0f - dampingInEffect_, -dampingInEffect_, 0.0f};
        dampR_[i] = OnePole{1.0f - dampingInEffect_, -dampingInEffect_, 0.0f};
    }
    for (int i = 0; i < kAllPasses; ++i)
    {
        allPassL_[i].Init(allPassLengths_[i]);
        allPassR_[i].Init(allPassLengths_[i] + kStereoSpread);
    }
    rampSampleRate_ = sampleRate;
    level_ = 0.0f;
    levelTarget_ = 0.0f;
    levelStep_ = 0.0f;
    rampStepsLeft_ = 0;
}

void Freeverb::setEffectMix(float mix)
{
    effectMix_ = mix;
    update();
}

void Freeverb::setRoomSize(float value)
{
    // Above 1 the combs' feedback would pass 0.98 and the reverberation could grow
    // without bound.
    roomSize_ = std::fma(Unit(value), scaleRoom, offsetRoom);
    update();
}

void Freeverb::setDamping(float value)
{
    // Above 1 the damping filters themselves would be unstable.
    damping_ = Unit(value) * scaleDamp;
    update();
}

void Freeverb::setWidth(float value)
{
    width_ = value;
    update();
}

void Freeverb::setMode(bool frozen)
{
    frozen_ = frozen;
    update();
}

void Freeverb::update()
{
    float wet = effectMix_ * scaleWet;
    float dry = static_cast<float>(2.0 * (1.0 - static_cast<double>(effectMix_)));
    wet = wet / (wet + dry);
    dry = dry / (wet + dry);  // with the wet gain just normalised
    wet1_ = static_cast<float>(static_cast<double>(wet) * (static_cast<double>(width_) + 1.0) / 2.0);
    wet2_ = static_cast<float>(static_cast<double>(wet) * (1.0 - static_cast<double>(width_)) / 2.0);
    dry_ = dry;

    if (frozen_)
    {
        roomSizeInEffect_ = 1.0f;
        dampingInEffect_ = 0.0f;
        inputGain_ = 0.0f;
    }
    else
    {
        roomSizeInEffect_ = roomSize_;
        dampingInEffect_ = damping_;
        inputGain_ = fixedGain;
    }
    for (int i = 0; i < kCombs; ++i)
    {
        dampL_[i].b0 = dampR_[i].b0 = 1.0f - dampingInEffect_;
        dampL_[i].a1 = dampR_[i].a1 = -dampingInEffect_;
    }
}

float Freeverb::getRoomSize() const
{
    return (roomSize_ - offsetRoom) * 3.5714285f;
}

float Freeverb::getDamping() const
{
    return damping_ * 2.5f;
}

void Freeverb::setBypass(bool on, bool immediate)
{
    const float target = on ? 1.0f : 0.0f;
    if (immediate)
    {
        levelTarget_ = target;
        level_ = target;
        rampStepsLeft_ = 0;
        return;
    }
    if (target == levelTarget_)
        return;
    levelTarget_ = target;
    const float steps = std::trunc(0.1f * rampSampleRate_);
    rampStepsLeft_ = steps > 0.0f ? static_cast<std::uint64_t>(steps) : 0;
    if (rampStepsLeft_ == 0)
    {
        level_ = target;
        return;
    }
    levelStep_ = (target - level_) / steps;
}

void Freeverb::clear()
{
    for (int i = 0; i < kCombs; ++i)
    {
        std::fill(combL_[i].samples.begin(), combL_[i].samples.end(), 0.0f);
        std::fill(combR_[i].samples.begin(), combR_[i].samples.end(), 0.0f);
        dampL_[i].y = 0.0f;
        dampR_[i].y = 0.0f;
    }
    for (int i = 0; i < kAllPasses; ++i)
    {
        std::fill(allPassL_[i].samples.begin(), allPassL_[i].samples.end(), 0.0f);
        std::fill(allPassR_[i].samples.begin(), allPassR_[i].samples.end(), 0.0f);
    }
}

void Freeverb::process(float inL, float inR, float& outL, float& outR)
{
    if (rampStepsLeft_ != 0)
    {
        level_ += levelStep_;
        if (--rampStepsLeft_ == 0)
            level_ = levelTarget_;
    }
    float x = (inL + inR) * inputGain_;
    if (tails_)
        x *= level_;

    // The combs sum the value they write (input plus damped feedback).
    float sumL = 0.0f;
    float sumR = 0.0f;
    for (int i = 0; i < kCombs; ++i)
    {
        const float vL = x + roomSizeInEffect_ * dampL_[i].Step(combL_[i].Read());
        combL_[i].Write(vL);
        sumL += vL;
        const float vR = x + roomSizeInEffect_ * dampR_[i].Step(combR_[i].Read());
        combR_[i].Write(vR);
        sumR += vR;
    }
    const double g = allPassGain_;
    for (int i = 0; i < kAllPasses; ++i)
    {
        const float dL = allPassL_[i].Read();
        const float vL = sumL + allPassGain_ * dL;
        allPassL_[i].Write(vL);
        sumL = static_cast<float>((1.0 + g) * dL - vL);
        const float dR = allPassR_[i].Read();
        const float vR = sumR + allPassGain_ * dR;
        allPassR_[i].Write(vR);
        sumR = static_cast<float>((1.0 + g) * dR - vR);
    }

    const float wetL = sumL * wet1_ + sumR * wet2_;
    const float wetR = sumR * wet1_ + sumL * wet2_;
    if (tails_)
    {
        // The reverberation is not scaled by the level; the dry path moves between
        // unity (effect out) and the dry gain (effect in).
        const float dryGain = 1.0f + level_ * (dry_ - 1.0f);
        outL = wetL + inL * dryGain;
        outR = wetR + inR * dryGain;
    }
    else
    {
        outL = level_ * (wetL + inL * dry_) + (1.0f - level_) * inL;
        outR = level_ * (wetR + inR * dry_) + (1.0f - level_) * inR;
    }
}

}  // namespace QmNumerics
