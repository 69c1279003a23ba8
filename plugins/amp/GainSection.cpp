/*
 * Turns control port readings into settings for a trim, a gain stage and two cut filters, and
 * crossfades the changes that would otherwise jump. Filters, curve and the section's on/off state
 * have a fade each. primed_ ties them together: it is false until UpdateControls has run after a
 * Reset, and until then changes take hold without a fade.
 */
#include "plugins/amp/GainSection.h"

#include <cmath>

#include "framework/Lv2Plugin.h"

namespace vorn {

GainSection::GainSection(ControlPorts controls)
    : trimPort_(controls[kTrimControl]), gainPort_(controls[kGainControl]), loCutPort_(controls[kLoCutControl]),
      hiCutPort_(controls[kHiCutControl]), biasPort_(controls[kBiasControl]), shapePort_(controls[kShapeControl])
{
    loCut_.SetPrototype(HIPASS_PROTOTYPE);
}

void GainSection::SetSampleRate(double rate)
{
    loCut_.SetSampleRate(static_cast<float>(rate));
    hiCut_.SetSampleRate(static_cast<float>(rate));
    trim_.SetSampleRate(rate);
    stage_.SetSampleRate(rate);
    shapeFade_.SetSampleRate(rate);
    enableFade_.SetSampleRate(rate);
    filterFade_.SetSampleRate(rate);
}

// Leaves enabled_ and the trim as they are; clearing primed_ makes the next control reading start
// no fades.
void GainSection::Reset()
{
    stage_.ResetFilters();
    loCut_.Reset();
    hiCut_.Reset();
    ClearInputRange();
    shapeFade_.Finish();
    enableFade_.Finish();
    filterFade_.Finish();
    primed_ = false;
}

void GainSection::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (!primed_)
    {
        enableFade_.Finish();
        return;
    }
    // A toggle during a fade must not restart it or reset the filters, which would make the output
    // jump.
    if (enableFade_.Active())
    {
        enableFade_.Reverse();  // back the way it came, from where it is
        return;
    }
    if (enabled)
    {
        // The filters stopped when the section went out; start them afresh.
        loCut_.Reset();
        hiCut_.Reset();
    }
    enableFade_.Start();
}

void GainSection::UpdateControls()
{
    const LowPassFilter hiCutBefore = hiCut_;
    const AudioFilter2 loCutBefore = loCut_;
    bool redesigned = false;
    if (loCutPort_.HasChanged())
    {
        redesigned = true;
        // The end of the range means off, not a cutoff at that frequency; the high cut does the
        // same at its maximum.
        if (loCutPort_.lastValue == loCutPort_.min)
            loCut_.Disable();
        else
            loCut_.SetCutoffFrequency(loCutPort_.lastValue);
    }
    if (hiCutPort_.HasChanged())
    {
        redesigned = true;
        if (hiCutPort_.lastValue == hiCutPort_.max)
            hiCut_.Disable();
        else
            hiCut_.SetCutoffFrequency(hiCutPort_.lastValue);
    }
    // One fade covers the pair, so both old filters are saved even when one moved.
    if (redesigned && primed_)
    {
        oldHiCut_ = hiCutBefore;
        oldLoCut_ = loCutBefore;
        filterFade_.Start();
    }
    if (gainPort_.HasChanged())
    {
        stage_.SetGain(gainPort_.lastValue);
        // The outgoing curve follows the gain too, so a gain move during a shape fade reaches both
        // sides.
        previousShape_.SetGain(gainPort_.lastValue);
    }
    if (trimPort_.HasChanged())
        trim_.SetTarget(trimPort_.lastValue);  // starts a ramp only when the target moved
    if (shapePort_.HasChanged())
        ApplyShape(shapePort_.Index());
    if (biasPort_.HasChanged())
    {
        // A new bias moves the whole curve: the curve as it was fades out.
        if (primed_)
        {
            // At a new weight of 0.3 the older curve still dominates and stays the fade's source;
            // at 0.7 the current one replaces it. The weight must be read before Start, and the
            // copy made before stage_ takes the new bias.
            if (!shapeFade_.Active() || shapeFade_.NewWeight() >= 0.5)
                previousShape_.CopyShapeFrom(stage_);
            shapeFade_.Start();
        }
        else
            previousShape_.SetBias(biasPort_.lastValue);
        stage_.SetBias(biasPort_.lastValue);
    }
    primed_ = true;
}

void GainSection::ApplyShape(int index)
{
    const auto shape = static_cast<GainStage::EShape>(index);
    if (shape == stage_.Shape())
        return;
    if (primed_)
    {
        // The curve heard now fades out: the current one, unless a fade has not
        // yet got halfway to it.
        if (!shapeFade_.Active() || shapeFade_.NewWeight() >= 0.5)
            previousShape_.CopyShapeFrom(stage_);
        shapeFade_.Start();
    }
    stage_.SetShape(shape);
}

void GainSection::ShapeCurve(float (&values)[kCurvePoints]) const
{
    for (std::uint32_t i = 0; i < kCurvePoints; ++i)
    {
        // The step is 2/99: i = 0 gives -1, i = 49 about -0.01 and i = 99 about 1. It does not
        // follow kCurvePoints, so change the two together.
        const double x = std::fma(static_cast<double>(i), 0.020202020202020204, -1.0);
        values[i] = static_cast<float>(stage_.GainFn(x));
    }
}

bool GainSection::WriteShapeCurve(plexa::lv2_plugin::Lv2Plugin& plugin, LV2_URID property) const
{
    float values[kCurvePoints];
    ShapeCurve(values);
    return plugin.PutPatchProperty(0, property, kCurvePoints, values);
}

}  // namespace vorn
