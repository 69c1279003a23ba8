#include "plugins/effects/basic/VornVolume.h"

#include "dsp/Finite.h"

VornVolume::VornVolume(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornVolumeBase(sampleRate, bundlePath, features), ramp_(static_cast<float>(sampleRate))
{}

void VornVolume::Activate()
{
    // The ramp keeps the gain reached, so only the first activation fades in.
    // The control is read in the first block, not here: hosts may connect it
    // after activating.
    VornVolumeBase::Activate();
}

void VornVolume::Run(uint32_t frames)
{
    Mix(frames);
}

void VornVolume::UpdateControls()
{
    // The bottom of the range mutes exactly.
    if (volume.HasChanged())
        volume.UpdateDbGain(volume.min);
    ramp_.To(volume.derivedValue);
}

void VornVolume::Mix(uint32_t frames)
{
    UpdateControls();
    // Local copies: a store through `out` could otherwise be the member itself,
    // which would keep the loop from being vectorised.
    const float* source = in;
    float* target = out;
    uint32_t i = 0;
    // Each input sample is read before its output is written: in place is correct.
    for (; i < frames && ramp_.IsRamping(); ++i)
        target[i] = ramp_.Step() * source[i];
    const float gain = ramp_.Current();
    for (; i < frames; ++i)
        target[i] = gain * source[i];
    vorn::SilenceIfNotFinite(target, frames);
}
