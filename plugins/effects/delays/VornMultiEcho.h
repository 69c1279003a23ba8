// The multi-echo: four feedback delay taps per channel, summed, scaled by an
// output gain and added to the dry signal. Every level moves through a dB
// dezipper; the enable switch fades the input into the taps and the dry path,
// the tails switch decides whether the echoes ring out once it is off. Mono or
// stereo by URI. Audio thread only after construction; no state, no worker.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/DbDezipper.h"
#include "plugins/effects/delays/MultiEchoDelayUnit.h"
#include "ports/VornMultiEchoStereoBase.h"

// The mono URI; VornMultiEchoStereo below is the stereo one.
class VornMultiEcho : public multi_echo_plugin::VornMultiEchoStereoBase
{
public:
    static constexpr const char* URI = vorn::multi_echo_ports::kMono.uri;

    // [instantiation] Reserves one second of every line it uses.
    VornMultiEcho(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // The mono URI has no right ports: their indices are refused like any unknown one.
    void ConnectPort(uint32_t port, void* data) override;
    // [instantiation] Clears the lines; the controls are read in the next block
    // (hosts may connect them after activating), and the levels jump there.
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override {}

    // Frames processed at a time: longer host blocks go through in pieces, so
    // the scratch buffers never grow on the audio thread.
    static constexpr std::uint32_t kChunkFrames = 1024;

protected:
    VornMultiEcho(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool stereo);

private:
    using DelayUnit = vorn_multi_echo::VornMultiEchoDelayUnit;
    using RangedInputPort = plexa::lv2_plugin::RangedInputPort;

    struct TapPorts
    {
        RangedInputPort* delay;
        RangedInputPort* level;
        RangedInputPort* feedback;
        RangedInputPort* pan;
    };

    // [audio] The first block after activation: every setting, levels without ramps.
    void ApplySettingsAtOnce();
    // [audio] Later blocks: what moved, levels through the dezippers.
    void UpdateSettings();
    void ActivateTap(int tap);
    // [audio] Frames [offset, offset + frames) of the block, frames <= kChunkFrames.
    void ProcessChunk(std::uint32_t offset, std::uint32_t frames, bool stereo);
    void ClearLines();

    // Levels in dB for the dezippers.
    float WetLevel() const;
    float DirectLevel() const;

    const bool stereo_;
    float dryFraction_ = 1.0f;
    float gainDb_ = -96.0f;
    bool enabled_ = true;
    bool tails_ = true;
    bool settingsPending_ = true;
    std::array<TapPorts, vorn::multi_echo_ports::kTaps> taps_;
    // Left units of taps 1 to 4, then right units of taps 1 to 4.
    std::array<DelayUnit, 2 * vorn::multi_echo_ports::kTaps> units_;
    // Per channel: the input into the taps, then the sum of the taps.
    std::vector<float> sendL_, sendR_, wetL_, wetR_;
    vorn::DbDezipper send_;    // input into the taps
    vorn::DbDezipper wet_;     // sum of the taps
    vorn::DbDezipper direct_;  // dry path
};

class VornMultiEchoStereo : public VornMultiEcho
{
public:
    static constexpr const char* URI = vorn::multi_echo_ports::kPlugin.uri;

    VornMultiEchoStereo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : VornMultiEcho(sampleRate, bundlePath, features, true)
    {}
};
