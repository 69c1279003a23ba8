// The parametric equaliser: low cut, high cut, low and high shelves and two
// peaking bands, then an output level smoothed in dB. The chain's magnitude
// response goes to the user interface as the shared frequency-response
// property once the filter controls have rested for 0.1 s of audio, and at
// once when the interface asks for it. Mono URI here, stereo URI in
// VornParametricEqStereo. Audio thread only after construction; no state, no
// worker.
#pragma once

#include <cstdint>

#include "dsp/DbDezipper.h"
#include "dsp/PathCrossfade.h"
#include "dsp/ResponseSchedule.h"
#include "framework/FrequencyResponseWriter.h"
#include "plugins/effects/equalisers/ParametricEq.h"
#include "plugins/effects/equalisers/VornParametricEq.ports.h"
#include "ports/VornParametricEqBase.h"

namespace vorn {

class VornParametricEq : public VornParametricEqBase
{
public:
    static constexpr const char* URI = parametric_eq_ports::kMono.uri;

    // The response grid: 64 points from 30 Hz to just below 22050 Hz.
    static constexpr ResponseDisplay kDisplay{30.0f, 20000.0f, 20.0f, -20.0f};
    // The curve waits until the controls have rested this long.
    static constexpr double kHoldOffSeconds = 0.1;
    static constexpr std::int64_t kHoldOffMs = 100;
    // Seconds per 96 dB of level change.
    static constexpr float kLevelRampSeconds = 0.1f;

    // [instantiation]
    VornParametricEq(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // The mono URI has no right ports: their indices are refused like any unknown one.
    void ConnectPort(uint32_t port, void* data) override;
    // [instantiation] Hands the atom ports to the framework, clears the
    // filters' histories and asks for a curve 0.1 s of audio later. The controls are read in the next block
    // (hosts may connect them after activating): every section is designed
    // there and the level jumps to its setting.
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override;
    void OnPatchGet(LV2_URID property) override;

    // [audio] Applies the controls that moved; true when a filter changed
    // (the level does not count).
    bool UpdateControls();
    // [audio] Computes the curve and writes one notification.
    void WriteFrequencyResponse();

    const ParametricEq& Chain() const { return eq_; }

protected:
    VornParametricEq(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool stereo);

private:
    // [audio] The first block after activation: every section designed, the
    // level without a ramp.
    void ApplyAll();
    bool ControlsConnected() const;
    void DesignLowCut(float hz);
    void DesignHighCut(float khz);
    void DesignBand(PeakingSection& band, float gainDb, float hz, float q);
    void Process(const float* in, float* out, int channel, uint32_t frames);
    void ApplyLevel(uint32_t frames, bool stereo);

    const bool stereo_;
    ParametricEq eq_;
    // A redesign crossfades from the chain as it was.
    PathCrossfade<ParametricEq> fade_;
    DbDezipper level_;
    ResponseSchedule responseSchedule_{ResponseSchedule::Policy::RestartOnChange};
    FrequencyResponseWriter response_{uris::kFrequencyResponseVector};
    bool controlsPending_ = true;
};

// The stereo URI: the right channel through the same chain, with its own
// histories, when both right ports are connected.
class VornParametricEqStereo : public VornParametricEq
{
public:
    static constexpr const char* URI = parametric_eq_ports::kPlugin.uri;

    VornParametricEqStereo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : VornParametricEq(sampleRate, bundlePath, features, true)
    {}
};

}  // namespace vorn
