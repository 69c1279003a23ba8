// One of the power stage's three gain sections, run at the power stage's
// oversampled rate one sample at a time:
//   trim (smoothed, dB) -> lo-cut high-pass -> hi-cut low-pass -> waveshaper
//   -> inverted, plus a small positive offset (2e-6).
// It records the lowest and highest value that reached the waveshaper (the
// power stage reports and clears them) and can describe its transfer curve as
// 100 points on [-1, 1].
//
// Six control ports (trim, lo-cut, hi-cut, shape, gain, bias) are connected by
// the owner; UpdateControls reads them once per block. Their ranges come from
// the ports' entries in the owner's table. The shape port may stay unconnected
// (the shape then stays as it is); the others must be connected before
// UpdateControls runs.
//
// Everything but construction runs on the audio thread; nothing allocates.
#pragma once

#include <lv2/urid/urid.h>

#include <cstdint>
#include <span>

#include "dsp/AudioFilter2.h"
#include "dsp/Crossfade.h"
#include "dsp/DbDezipper.h"
#include "dsp/FilterPrototypes.h"
#include "dsp/LowPassFilter.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "plugins/amp/GainStage.h"

namespace vorn {

class GainSection
{
public:
    // Analogue high-pass prototype of the lo-cut filter (unit cutoff).
    static constexpr FilterCoefficients2 HIPASS_PROTOTYPE = kLowCutPrototype;

    // The six controls in the order their ports follow each other in the table.
    enum Control : std::uint32_t
    {
        kTrimControl,   // dB
        kLoCutControl,  // Hz; the minimum turns the filter off
        kHiCutControl,  // Hz; the maximum turns it off
        kShapeControl,  // the waveshaper's shape, rounded to the nearest one there is
        kGainControl,
        kBiasControl,
        kControlCount
    };
    // The table entries of one section's controls, in that order.
    using ControlPorts = std::span<const portgen::Port, kControlCount>;

    // What every enabled section adds after inverting: the float nearest 2e-6.
    static constexpr float kOutputOffset = 2e-6f;

    static constexpr std::uint32_t kCurvePoints = 100;

    explicit GainSection(ControlPorts controls);

    // [instantiation] `rate` is the rate the section runs at (the power stage's 4x rate).
    void SetSampleRate(double rate);

    // [audio] Clears the filter states, the recorded input range and any
    // crossfade; the next control changes apply at once, without a fade.
    // Coefficients, control values and the trim ramp stay.
    void Reset();

    // [audio] Reads the six controls and applies those that changed.
    void UpdateControls();

    // [audio] One oversampled sample.
    float Tick(float x)
    {
        if (!enabled_ && !enableFade_.Active())
            return x;
        const float dry = x;
        x *= trim_.Tick();
        double filtered = hiCut_.Tick(loCut_.Tick(static_cast<double>(x)));
        if (filterFade_.Active())
            filtered = filterFade_.Mix(oldHiCut_.Tick(oldLoCut_.Tick(static_cast<double>(x))), filtered);
        const float s = static_cast<float>(filtered);
        if (s > maxInput_)
            maxInput_ = s;
        if (!(s >= minInput_))
            minInput_ = s;
        double shaped = stage_.GainFn(static_cast<double>(s));
        if (shapeFade_.Active())
            shaped = shapeFade_.Mix(previousShape_.GainFn(static_cast<double>(s)), shaped);
        const float wet = kOutputOffset - static_cast<float>(shaped);
        if (!enableFade_.Active())
            return wet;
        return static_cast<float>(enabled_ ? enableFade_.Mix(dry, wet) : enableFade_.Mix(wet, dry));
    }

    // [audio] The transfer curve (not inverted; trim and filters not applied):
    // values[i] = GainFn(-1 + 2 i / 99), i = 0 ... 99, as float.
    void ShapeCurve(float (&values)[kCurvePoints]) const;
    // [audio] Writes the curve as a patch:Set of `property` (event time 0). A
    // notify sequence without room for it loses the message; false then.
    bool WriteShapeCurve(plexa::lv2_plugin::Lv2Plugin& plugin, LV2_URID property) const;

    // Port connection (by the owner's ConnectPort).
    void ConnectTrim(const float* p) { trimPort_.data = p; }
    void ConnectLoCut(const float* p) { loCutPort_.data = p; }
    void ConnectHiCut(const float* p) { hiCutPort_.data = p; }
    void ConnectShape(const float* p) { shapePort_.data = p; }
    void ConnectGain(const float* p) { gainPort_.data = p; }
    void ConnectBias(const float* p) { biasPort_.data = p; }

    // [audio] Switches the section in or out: a crossfade of about 10 ms between
    // its input and its output (at once after Reset, before the first controls).
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    float MinInput() const { return minInput_; }
    float MaxInput() const { return maxInput_; }
    void ClearInputRange()
    {
        minInput_ = 0.0f;
        maxInput_ = 0.0f;
    }

    const GainStage& Stage() const { return stage_; }
    double GainFn(double x) const { return stage_.GainFn(x); }
    const DbDezipper& Trim() const { return trim_; }

private:
    void ApplyShape(int index);

    GainStage stage_;
    GainStage previousShape_;  // the curve being faded out after a shape change
    Crossfade shapeFade_;
    Crossfade enableFade_;
    bool primed_ = false;  // controls applied since Reset: changes from now on fade
    LowPassFilter hiCut_;
    AudioFilter2 loCut_;
    // A move of either cut crossfades from the two filters as they were.
    LowPassFilter oldHiCut_;
    AudioFilter2 oldLoCut_;
    Crossfade filterFade_;
    DbDezipper trim_;
    float maxInput_ = 0.0f;
    float minInput_ = 0.0f;
    bool enabled_ = true;
    plexa::lv2_plugin::RangedInputPort trimPort_;
    plexa::lv2_plugin::RangedInputPort gainPort_;
    plexa::lv2_plugin::RangedInputPort loCutPort_;
    plexa::lv2_plugin::RangedInputPort hiCutPort_;
    plexa::lv2_plugin::RangedInputPort biasPort_;
    plexa::lv2_plugin::RangedInputPort shapePort_;  // the nearest shape, halves up
};

}  // namespace vorn
