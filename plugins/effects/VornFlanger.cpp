/*
 * Runs a mono input through a flanger, blends it with the dry signal into one or two outputs and
 * reports the flanger's LFO value once a block. ConnectPort stores pointers and Activate raises a
 * flag, which the next Run turns into a fresh start: settings first, then a reset, then audio.
 * Process assumes that the input and left output are connected, which Run checks. Non-finite
 * samples on either side of it lead to Silence, which also resets the flanger.
 */
#include "plugins/effects/VornFlanger.h"

#include <algorithm>
#include <cstring>

#include "dsp/Finite.h"

namespace vorn {

namespace {

float Clamped(float value)
{
    // Infinities end up at 0 or 1, so the flanger gets an in-range setting from them.
    return std::clamp(value, 0.0f, 1.0f);
}

float DefaultOf(std::uint32_t port)
{
    return flanger_ports::kPorts[port].defaultValue;
}

}  // namespace

VornFlangerBase::VornFlangerBase(double sampleRate, const char* bundlePath, const LV2_Feature* const* features,
                                 std::uint32_t portCount)
    : Lv2Plugin(sampleRate, bundlePath, features, false), portCount_(portCount),
      mixRamp_(static_cast<float>(sampleRate)), flanger_(sampleRate)
{
    // A NaN before any number stands for the default.
    flanger_.SetManual(DefaultOf(kManual));
    flanger_.SetDepth(DefaultOf(kDepth));
    flanger_.SetRate(DefaultOf(kRate));
    flanger_.SetRes(DefaultOf(kResonance));
    mixRamp_.Jump(DefaultOf(kMix));
}

void VornFlangerBase::ConnectPort(uint32_t port, void* data)
{
    // The port count comes from the constructor, so an instance built with fewer ports ignores an
    // index even if the switch below knows it. Without kOutR, for example, outR_ is never set here
    // and the mono path can run.
    if (port >= portCount_)
        return;
    switch (port)
    {
    case kManual: manual_.Connect(static_cast<const float*>(data)); break;
    case kDepth: depth_.Connect(static_cast<const float*>(data)); break;
    case kRate: rate_.Connect(static_cast<const float*>(data)); break;
    case kLfo: lfo_ = static_cast<float*>(data); break;
    case kResonance: resonance_.Connect(static_cast<const float*>(data)); break;
    case kMix: mix_.Connect(static_cast<const float*>(data)); break;
    case kIn: in_ = static_cast<const float*>(data); break;
    case kOutL: outL_ = static_cast<float*>(data); break;
    case kOutR: outR_ = static_cast<float*>(data); break;
    default: break;
    }
}

void VornFlangerBase::Activate()
{
    activated_ = true;
}

void VornFlangerBase::UpdateControls(bool atOnce)
{
    if (atOnce)
    {
        rate_.Forget();
        depth_.Forget();
    }
    float value;
    if (manual_.Take(&value))
        flanger_.SetManual(Clamped(value));
    if (resonance_.Take(&value))
        flanger_.SetRes(Clamped(value));
    // Infinities are ignored by the ramp, like NaN.
    if (mix_.Take(&value))
        mixRamp_.To(value);
    if (rate_.Take(&value))
        flanger_.SetRate(Clamped(value));
    if (depth_.Take(&value))
        flanger_.SetDepth(Clamped(value));
    // Must follow the mix update above, so that the jump lands on the new target and the first
    // block doesn't glide.
    if (atOnce)
        mixRamp_.Jump(mixRamp_.Target());
}

void VornFlangerBase::Run(uint32_t frames)
{
    const bool atOnce = activated_;
    activated_ = false;
    UpdateControls(atOnce);
    // After the settings: the cleared clock starts at the period they give.
    if (atOnce)
        flanger_.Reset();

    // With either buffer absent the audio is skipped, but the settings above and the LFO output
    // below are still handled.
    if (in_ != nullptr && outL_ != nullptr)
    {
        // Input and outputs may share a buffer: the input is checked first.
        if (!AllFinite(in_, frames))
            Silence(frames);
        else
        {
            Process(frames);
            // Finite input can still give a non-finite result, through overflow for instance. One
            // bad channel silences both, as they share the flanger's state.
            if (!AllFinite(outL_, frames) || (outR_ != nullptr && !AllFinite(outR_, frames)))
                Silence(frames);
        }
    }
    // Written last, so it shows the LFO as this block leaves it; after Silence that is the value
    // following a reset.
    if (lfo_ != nullptr)
        *lfo_ = flanger_.LfoOutput();
}

void VornFlangerBase::Process(uint32_t frames)
{
    const float* in = in_;
    float* outL = outL_;
    float* outR = outR_;
    if (outR != nullptr)
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            const float x = in[i];
            // One ramp step per sample, shared by both channels, so that left and right keep the
            // same dry and wet balance while the mix moves.
            const float m = mixRamp_.Step();
            float l, r;
            flanger_.Tick(x, &l, &r);
            outL[i] = (1.0f - m) * x + m * l;
            outR[i] = (1.0f - m) * x + m * r;
        }
        return;
    }
    for (uint32_t i = 0; i < frames; ++i)
    {
        // Taken before the write to outL[i], which may be the same memory.
        const float x = in[i];
        const float m = mixRamp_.Step();
        outL[i] = (1.0f - m) * x + m * flanger_.Tick(x);
    }
}

// Callers must have checked outL_; only the right output may be null here.
void VornFlangerBase::Silence(uint32_t frames)
{
    std::memset(outL_, 0, sizeof(float) * frames);
    if (outR_ != nullptr)
        std::memset(outR_, 0, sizeof(float) * frames);
    flanger_.Reset();
}

}  // namespace vorn
