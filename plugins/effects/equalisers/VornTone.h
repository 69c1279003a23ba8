// The tone control: one knob from -1 to 1. Below 0 a low shelf boosts the
// bass by up to 20 dB, from 0 up a high shelf boosts the treble by up to 15
// dB, and either side lowers the whole signal by its compensation in
// proportion to the knob's travel. An output level follows, through a dB
// dezipper. The curve (shelf and compensation, not the level) goes to the user
// interface as the frequency-response property once the controls have rested
// for 0.1 s, and at once when asked for. Mono URI here, stereo URI in
// VornToneStereo. Audio thread only after construction; no state, no worker.
#pragma once

#include <cstdint>

#include "dsp/DbDezipper.h"
#include "dsp/PathCrossfade.h"
#include "dsp/ResponseSchedule.h"
#include "dsp/ShelvingFilter.h"
#include "framework/FrequencyResponseWriter.h"
#include "ports/VornToneStereoBase.h"

class VornTone : public tone_plugin::VornToneStereoBase
{
public:
    static constexpr const char* URI = vorn::tone_ports::kMono.uri;

    // The display: 64 points from 30 Hz to just below 22050 Hz, +-20 dB.
    static constexpr vorn::ResponseDisplay kDisplay{30.0f, 20000.0f, 20.0f, -20.0f};
    // Largest shelf boosts at full travel, dB.
    static constexpr float kLowShelfRangeDb = 20.0f;
    static constexpr float kHighShelfRangeDb = 15.0f;

    // [instantiation]
    VornTone(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // The mono URI has no right ports: their indices are refused like any unknown one.
    void ConnectPort(uint32_t port, void* data) override;
    // [instantiation] Hands the atom ports to the framework and clears the
    // filter; the controls are read in the next block (hosts may connect them
    // after activating), where the level jumps to its setting.
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}
    void OnPatchGet(LV2_URID property) override;

    // [audio] The curve's linear magnitude at `frequency` (Hz): shelf and
    // compensation, without the level.
    float ResponseAt(float frequency) const;

protected:
    VornTone(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool stereo);

private:
    // [audio] Reads the tone and both shelves' controls and designs the shelf
    // and the compensation.
    void UpdateFilter();
    // [audio] A moved level retargets its dezipper.
    void UpdateGain();
    void ProcessMono(uint32_t frames);
    void ProcessStereo(uint32_t frames);
    void WriteFrequencyResponse();

    const bool stereo_;
    // One design, a history per channel.
    vorn::ShelvingFilter filter_;
    // A move of the tone controls crossfades from the shelf as it was.
    vorn::PathCrossfade<vorn::ShelvingFilter> fade_;
    float oldCompensationGain_ = 1.0f;
    float compensationGain_ = 1.0f;
    float compensationDb_ = 0.0f;
    vorn::DbDezipper level_;
    vorn::FrequencyResponseWriter response_;
    vorn::ResponseSchedule responseSchedule_{vorn::ResponseSchedule::Policy::RestartOnChange};
    bool settingsPending_ = true;
};

class VornToneStereo : public VornTone
{
public:
    static constexpr const char* URI = vorn::tone_ports::kPlugin.uri;

    VornToneStereo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : VornTone(sampleRate, bundlePath, features, true)
    {}
};
