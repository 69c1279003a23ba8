/*
 * Runs a mono input through a chorus and blends the result with the dry signal into one or two
 * outputs. ConnectPort stores the host's pointers and Activate raises a flag; the next Run uses up
 * that flag, takes in the controls, clears the chorus and then processes the block. When
 * non-finite samples go in or come out, the block is replaced by silence and the chorus is
 * cleared, so that bad values don't linger in its state.
 */
#include "plugins/effects/VornChorus.h"

#include <algorithm>
#include <cstring>

#include "dsp/Finite.h"

namespace vorn {

namespace {

float Clamped(float value)
{
    return std::clamp(value, 0.0f, 1.0f);
}

}  // namespace

VornChorus::VornChorus(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false), mixRamp_(static_cast<float>(sampleRate)), chorus_(sampleRate)
{
    // A NaN before any number stands for the default.
    chorus_.SetRate(chorus_ports::kPorts[kRate].defaultValue);
    chorus_.SetDepth(chorus_ports::kPorts[kDepth].defaultValue);
    mixRamp_.Jump(chorus_ports::kPorts[kMix].defaultValue);
}

void VornChorus::ConnectPort(uint32_t port, void* data)
{
    switch (port)
    {
    case kRate: rate_.Connect(static_cast<const float*>(data)); break;
    case kDepth: depth_.Connect(static_cast<const float*>(data)); break;
    case kMix: mix_.Connect(static_cast<const float*>(data)); break;
    case kIn: in_ = static_cast<const float*>(data); break;
    case kOutL: outL_ = static_cast<float*>(data); break;
    case kOutR: outR_ = static_cast<float*>(data); break;
    default: break;
    }
}

void VornChorus::Activate()
{
    // Only a flag, because hosts may connect the controls after activating; the first Run reads
    // them.
    activated_ = true;
}

void VornChorus::UpdateControls(bool atOnce)
{
    if (atOnce)
    {
        rate_.Forget();
        depth_.Forget();
    }
    float value;
    if (rate_.Take(&value))
        chorus_.SetRate(Clamped(value));
    if (depth_.Take(&value))
        chorus_.SetDepth(Clamped(value));
    // Infinities are ignored by the ramp, like NaN.
    if (mix_.Take(&value))
        mixRamp_.To(value);
    // The first block after activation starts at the chosen mix instead of gliding there from the
    // earlier one.
    if (atOnce)
        mixRamp_.Jump(mixRamp_.Target());
}

void VornChorus::Run(uint32_t frames)
{
    const bool atOnce = activated_;
    activated_ = false;
    UpdateControls(atOnce);
    if (atOnce)
        ClearDsp();
    // Tested after the settings, so a block without buffers still takes in control changes and
    // uses up the activation.
    if (in_ == nullptr || outL_ == nullptr)
        return;

    float* outR = outR_;
    if (!AllFinite(in_, frames))
    {
        // Input and outputs may share a buffer: the check came first.
        std::memset(outL_, 0, sizeof(float) * frames);
        if (outR != nullptr)
            std::memset(outR, 0, sizeof(float) * frames);
        ClearDsp();
        return;
    }
    Process(frames);
    // Finite input can still overflow on the way through, so the outputs are tested as well. A bad
    // value in one channel mutes both, since they come from the same chorus state.
    if (!AllFinite(outL_, frames) || (outR != nullptr && !AllFinite(outR, frames)))
    {
        std::memset(outL_, 0, sizeof(float) * frames);
        if (outR != nullptr)
            std::memset(outR, 0, sizeof(float) * frames);
        ClearDsp();
    }
}

void VornChorus::Process(uint32_t frames)
{
    const float* in = in_;
    float* outL = outL_;
    float* outR = outR_;
    if (outR != nullptr)
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            // Read before either output is written, as they may share the input's buffer.
            const float x = in[i];
            const float m = mixRamp_.Step();
            float l, r;
            chorus_.Tick(x, &l, &r);
            // Linear crossfade: m = 0.25, x = 0.8 and l = 0.4 give 0.6 + 0.1 = 0.7.
            outL[i] = (1.0f - m) * x + m * l;
            outR[i] = (1.0f - m) * x + m * r;
        }
        return;
    }
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float x = in[i];
        const float w = chorus_.Tick(x);
        const float m = mixRamp_.Step();
        outL[i] = (1.0f - m) * x + m * w;
    }
}

void VornChorus::ClearDsp()
{
    // The mix ramp is left alone, so silencing a block doesn't disturb the mix.
    chorus_.Reset();
}

}  // namespace vorn
