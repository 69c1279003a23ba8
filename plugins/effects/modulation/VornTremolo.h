// The tremolo: a sine LFO, bent by the shape control from a plain sine towards
// a square wave, swells the signal's amplitude (in stereo the right channel in
// opposite phase), or in harmonic mode swells a low band and a high band in
// opposite phase. The depth mixes the modulated signal with the dry one
// through a 0.1 s ramp. The LFO curve goes to the user interface as the
// lfoShape property. Stereo URI here, mono URI in VornTremoloMono. Audio
// thread only after construction; no state, no worker.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/HighPassFilter.h"
#include "dsp/LinearRamp.h"
#include "dsp/LowPassFilter.h"
#include "dsp/ResponseSchedule.h"
#include "plugins/effects/modulation/TremoloShape.h"
#include "ports/VornTremoloBase.h"
#include "ports/VornTremoloMonoPorts.h"

class VornTremolo : public tremolo_plugin::VornTremoloBase
{
public:
    static constexpr const char* URI = vorn::tremolo_ports::kPlugin.uri;

    // Edges of the harmonic mode's two bands.
    static constexpr float kLowBandHz = 144.0f;
    static constexpr float kHighBandHz = 632.0f;
    // Shortest time between two LFO curves sent for shape changes: 1/15 s.
    static constexpr double kShapeHoldOffSeconds = 0.0666667;
    static constexpr std::int64_t kShapeHoldOffMs = 67;

    // [instantiation]
    VornTremolo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);

    // [instantiation] Hands the atom ports to the framework, clears the band
    // filters and the LFO phase, and asks for the LFO curve in the first block.
    // The controls are read in the first block (hosts may connect them after
    // activating); the depth jumps there.
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override;
    void OnPatchGet(LV2_URID property) override;

    // [audio] The four ways through a block.
    virtual void RunNormalStereo(uint32_t frames);
    virtual void RunHarmonicStereo(uint32_t frames);
    virtual void RunNormalMono(uint32_t frames);
    virtual void RunHarmonicMono(uint32_t frames);

    // [audio] Sends the LFO curve (whole, or not at all when the notify buffer
    // lacks room).
    void WriteLfoShape();

protected:
    VornTremolo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool stereo);

private:
    // [audio] The first block after activation: every setting, the depth without a ramp.
    void ApplySettingsAtOnce();
    // [audio] Later blocks: what moved.
    void UpdateSettings();
    void SetRate(float hz);
    void SetShape(float shape);
    void ResetDsp();

    // [audio] The next sample's depth and LFO position s = sin(phase) in [-1, 1].
    float NextLfo(float& d)
    {
        d = depthRamp_.Step();
        const float s = std::sin(static_cast<float>(phase_));
        phase_ += static_cast<double>(increment_);
        if (phase_ > kTwoPi)
            phase_ -= kTwoPi;
        return s;
    }
    // Frames whose LFO is worked out together, ahead of the audio.
    static constexpr uint32_t kLfoChunk = 64;
    // [audio] The next n (up to kLfoChunk) samples' depths and the curve's
    // gains at the LFO positions (1 + s) / 2 and, when gainB is given, (1 - s) / 2.
    void NextLfoChunk(uint32_t n, float* depth, double* gainA, double* gainB);

    static constexpr double kTwoPi = 2.0 * M_PI;

    const bool stereo_;
    vorn::LinearRamp depthRamp_;
    vorn::LinearRamp shapeRamp_;
    static constexpr uint32_t kShapeStepFrames = 16;
    // [audio] One stretch of the block through the runner for the mode.
    void RunFrames(uint32_t frames, bool stereo);
    LV2_URID lfoShapeUrid_;
    vorn::ResponseSchedule shapeSchedule_{vorn::ResponseSchedule::Policy::Throttled};
    vorn::TremoloShape curve_;
    vorn::LowPassFilter lowBand_;
    vorn::HighPassFilter highBand_;
    float sampleRate_;
    // Radians. In double: a float phase drifts, by 0.16 % of the rate at 0.25 Hz.
    double phase_ = 0.0;
    float increment_ = 0.0f;  // radians per sample
    bool harmonic_ = false;
    bool settingsPending_ = true;
};

// The mono URI: its own port order (4 in, 5 out, 6 control, 7 notify); the
// right channel stays unconnected.
class VornTremoloMono : public VornTremolo
{
public:
    static constexpr const char* URI = vorn::tremolo_ports::kMono.uri;

    VornTremoloMono(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : VornTremolo(sampleRate, bundlePath, features, false)
    {}

    void ConnectPort(uint32_t port, void* data) override;
};
