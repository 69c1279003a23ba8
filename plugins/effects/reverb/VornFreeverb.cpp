/*
 * Connects host buffers to a stereo reverb core and runs it block by block. Each run first passes
 * the controls on, all of them in the first block after activation that finds every control
 * connected and only differences later, then checks the input, processes it and checks the output.
 * The mix alone takes a detour through a ramp, which the processing loop advances and hands to the
 * core in small steps. Control and audio pointers stay null until connected, and a run tests them
 * before use.
 */
#include "plugins/effects/reverb/VornFreeverb.h"

#include <algorithm>
#include <cstring>

#include "dsp/Finite.h"

namespace vorn {

VornFreeverb::VornFreeverb(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false), mixRamp_(static_cast<float>(sampleRate)),
      core_(static_cast<float>(sampleRate))
{}

void VornFreeverb::ConnectPort(uint32_t port, void* data)
{
    const auto* value = static_cast<const float*>(data);
    switch (port)
    {
    case kEnable: enable_.data = value; break;
    case kMix: mix_.data = value; break;
    case kRoomSize: roomSize_.data = value; break;
    case kDamping: damping_.data = value; break;
    case kTails: tails_.data = value; break;
    case kInL: inL_ = value; break;
    case kInR: inR_ = value; break;
    case kOutL: outL_ = static_cast<float*>(data); break;
    case kOutR: outR_ = static_cast<float*>(data); break;
    default: break;
    }
}

void VornFreeverb::Activate()
{
    core_.clear();
    controlsPending_ = true;
}

bool VornFreeverb::AllControlsConnected() const
{
    return enable_.data && mix_.data && roomSize_.data && damping_.data && tails_.data;
}

void VornFreeverb::ApplyAll()
{
    mixRamp_.Jump(mix_.GetValue());
    // Process sends the mix only while the ramp is moving, so a jumped value has to reach the core
    // here.
    core_.setEffectMix(mixRamp_.Current());
    core_.setRoomSize(roomSize_.GetValue());
    core_.setDamping(damping_.GetValue());
    enabled_ = enable_.GetValue() != 0.0f;
    core_.setTails(tails_.GetValue() != 0.0f);
    // True means effect in, despite the method's name; the second argument skips the fade.
    core_.setBypass(enabled_, true);
}

void VornFreeverb::ApplyChanges()
{
    if (mix_.HasChanged())
        mixRamp_.To(mix_.lastValue);
    if (roomSize_.HasChanged())
        core_.setRoomSize(roomSize_.lastValue);
    if (damping_.HasChanged())
        core_.setDamping(damping_.lastValue);
    // Set before the switch is compared, so a flip in the same block already uses the new tails
    // setting.
    core_.setTails(tails_.GetValue() != 0.0f);
    const bool enabled = enable_.GetValue() != 0.0f;
    if (enabled != enabled_)
    {
        enabled_ = enabled;
        core_.setBypass(enabled_, false);
    }
}

void VornFreeverb::Run(uint32_t frames)
{
    if (AllControlsConnected())
    {
        if (controlsPending_)
            ApplyAll();
        else
            ApplyChanges();
        // Cleared only once all controls are connected; until then the full apply stays due while
        // audio can already run.
        controlsPending_ = false;
    }
    // Comes after the controls, so a run of zero frames still applies them.
    if (frames == 0 || !inL_ || !inR_ || !outL_ || !outR_)
        return;

    // A non-finite sample on either input, or an output that overflowed:
    // silence for the block, and the reverb starts again empty.
    const bool finiteInput = AllFinite(inL_, frames) && AllFinite(inR_, frames);
    // Checked before processing because the outputs may share the input buffers and overwrite
    // them.
    if (finiteInput)
        Process(frames);
    if (!finiteInput || !AllFinite(outL_, frames) || !AllFinite(outR_, frames))
    {
        std::memset(outL_, 0, sizeof(float) * frames);
        std::memset(outR_, 0, sizeof(float) * frames);
        core_.clear();
    }
}

void VornFreeverb::Process(uint32_t frames)
{
    const float* inL = inL_;
    const float* inR = inR_;
    float* outL = outL_;
    float* outR = outR_;
    for (uint32_t i = 0; i < frames;)
    {
        // A mix on its way moves the wet and dry gains every few samples.
        uint32_t n = frames - i;
        if (mixRamp_.IsRamping())
        {
            n = std::min<uint32_t>(n, kMixStepFrames);
            // Takes n - 1 steps, and the call below takes the nth, so the ramp advances one step
            // per frame. A 100-frame block that ramps throughout splits into six pieces of 16 and
            // one of 4, each using the mix reached at its end.
            for (uint32_t k = 1; k < n; ++k)
                mixRamp_.Step();
            core_.setEffectMix(mixRamp_.Step());
        }
        // In place is correct: the core reads both inputs of a sample before
        // it writes either output.
        core_.process(inL + i, inR + i, outL + i, outR + i, n);
        i += n;
    }
}

}  // namespace vorn
