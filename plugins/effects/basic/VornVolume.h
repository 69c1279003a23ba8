// The volume: one control in dB scales one channel, every change spread over a
// 0.1 s linear ramp so that moving it never clicks. At the first activation the
// gain rises from 0, so the plug-in fades in. Audio thread only after
// construction; no state, no worker.
#pragma once

#include <cstdint>

#include "dsp/LinearRamp.h"
#include "ports/VornVolumeBase.h"

class VornVolume : public volume_plugin::VornVolumeBase
{
public:
    static constexpr const char* URI = vorn::volume_ports::kPlugin.uri;

    // [instantiation]
    VornVolume(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}

    // [audio] Control update, then the block.
    virtual void Mix(uint32_t frames);

private:
    void UpdateControls();

    vorn::LinearRamp ramp_;
};
