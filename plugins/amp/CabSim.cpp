/*
 * Runs a mono signal through a ramped level, low cut, high cut, low shelf and comb, and reports
 * the chain's magnitude response to the host. Run keeps a fixed order: open the notify output,
 * handle events, read the controls, process samples, then send a response if one is due. A changed
 * control both crossfades the audio and restarts the display's wait.
 */
#include "plugins/amp/CabSim.h"

#include <cmath>

#include "dsp/DbToGain.h"
#include "dsp/Finite.h"

namespace vorn {

namespace {

// Added to every output sample after the filters.
constexpr float kOutputOffset = 2e-6f;
// The same wait in two units, samples and wall-clock milliseconds; change both together. At 48000
// Hz it comes to 4800 samples.
constexpr double kResponseDelaySeconds = 0.1;
constexpr std::int64_t kResponseDelayMs = 100;

}  // namespace

CabSim::CabSim(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false)
{
    LogTrace("CabSim: Loading");
    response_.Map(map);
    LogTrace("CabSim: Loadedx");

    const float rate = static_cast<float>(sampleRate);
    highCutFilter_.SetSampleRate(rate);
    lowCutFilter_.SetSampleRate(rate);
    shelf_.SetSampleRate(rate);
    comb_.SetSampleRate(sampleRate);
    level_.Prepare(sampleRate);
    filterFade_.SetSampleRate(sampleRate);
    responseSchedule_.SetHoldOff(static_cast<std::int64_t>(sampleRate * kResponseDelaySeconds), kResponseDelayMs);
}

void CabSim::ConnectPort(uint32_t port, void* data)
{
    const auto* value = static_cast<const float*>(data);
    switch (port)
    {
    case kLowCut: lowCut_.Connect(value); break;
    case kShelfCut: shelfCut_.data = value; break;
    case kShelfFrequency: shelfFrequency_.data = value; break;
    case kHighCut: highCut_.Connect(value); break;
    case kCombDepth: comb_.ConnectDepth(value); break;
    case kCombFrequency: comb_.ConnectFrequency(value); break;
    case kLevel: level_.Connect(value); break;
    case kIn: in_ = value; break;
    case kOut: out_ = static_cast<float*>(data); break;
    case kControl: control_ = static_cast<LV2_Atom_Sequence*>(data); break;
    case kNotify: notifyPort_ = static_cast<LV2_Atom_Sequence*>(data); break;
    default: break;
    }
}

void CabSim::Activate()
{
    LogTrace("CabSim activated.");
    responseSchedule_.Changed();
    ClearDsp();
}

// Also serves Run as its recovery step. oldFilters_ is not cleared: ending the fade keeps it from
// being ticked until a new snapshot overwrites it. With controlsSettled_ false, the next reading
// applies its values without a fade.
void CabSim::ClearDsp()
{
    lowCutFilter_.Reset();
    highCutFilter_.Reset();
    shelf_.Reset();
    comb_.Clear();
    level_.Restart();
    filterFade_.Finish();
    controlsSettled_ = false;
}

void CabSim::Deactivate()
{
    LogTrace("CabSim deactivated.");
}

void CabSim::OnPatchSet(LV2_URID, const LV2_Atom*)
{
    // Nothing of this plug-in is writable.
}

void CabSim::OnPatchGet(LV2_URID property)
{
    if (property == response_.Property())
        responseSchedule_.Requested();
}

bool CabSim::UpdateControls()
{
    // The filters as they were, for a fade if a control redesigns them (a
    // few hundred bytes; the first reading after activation fades nothing).
    const FilterSnapshot before{lowCutFilter_, highCutFilter_, shelf_};
    bool changed = level_.Update();  // a new level ramps, and re-sends the display
    bool redesigned = false;
    // HasChanged also records the value it finds in lastValue, so a second call in the same block
    // would miss the move.
    if (highCut_.data && highCut_.HasChanged())
    {
        highCutFilter_.ApplyControl(highCut_.lastValue);
        redesigned = true;
    }
    if (lowCut_.data && lowCut_.HasChanged())
    {
        lowCutFilter_.ApplyControl(lowCut_.lastValue);
        redesigned = true;
    }
    if (shelfCut_.data && shelfCut_.HasChanged())
    {
        shelf_.SetLowCutDb(shelfCut_.lastValue);
        redesigned = true;
    }
    if (shelfFrequency_.data && shelfFrequency_.HasChanged())
    {
        shelf_.SetCutoffFrequency(shelfFrequency_.lastValue);
        redesigned = true;
    }
    if (redesigned && controlsSettled_)
    {
        oldFilters_ = before;
        filterFade_.Start();
    }
    changed |= redesigned;
    // The compound assignment does not short-circuit, so the comb reads its ports even when
    // changed is already true. This must come before controlsSettled_ is set, or the comb's first
    // design after a clear would fade.
    changed |= comb_.UpdateControls(controlsSettled_);
    controlsSettled_ = true;
    return changed;
}

void CabSim::Run(uint32_t sampleCount)
{
    BeginAtomOutput(notifyPort_);
    HandleEvents(control_);
    if (UpdateControls())
        responseSchedule_.Changed();

    if (in_ && out_)
        ProcessOrRecover(
            in_, out_, sampleCount, [&] { ProcessSamples(sampleCount); }, [&] { ClearDsp(); });

    if (responseSchedule_.Due(sampleCount))
        WriteFrequencyResponse();
}

void CabSim::ProcessSamples(uint32_t sampleCount)
{
    // Both loops share i: when the fade ends mid-block, the second loop takes over at the next
    // sample and the old filters no longer run.
    uint32_t i = 0;
    for (; i < sampleCount && filterFade_.Active(); ++i)
    {
        // The level ticks once per sample and feeds both chains; a tick for each chain would run
        // its ramp at double speed.
        const double x = static_cast<double>(level_.Tick() * in_[i]);
        const double was = oldFilters_.shelf.Tick(oldFilters_.highCut.Tick(oldFilters_.lowCut.Tick(x)));
        const double now = shelf_.Tick(highCutFilter_.Tick(lowCutFilter_.Tick(x)));
        out_[i] = comb_.Tick(static_cast<float>(filterFade_.Mix(was, now))) + kOutputOffset;
    }
    for (; i < sampleCount; ++i)
    {
        const double x = static_cast<double>(level_.Tick() * in_[i]);
        const double filtered = shelf_.Tick(highCutFilter_.Tick(lowCutFilter_.Tick(x)));
        out_[i] = comb_.Tick(static_cast<float>(filtered)) + kOutputOffset;
    }
}

// The stages run in series, so their magnitudes multiply: 0.5 from one and 0.8 from another give
// 0.4. During a fade this already describes the new design.
float CabSim::CalculateFrequencyResponse(float frequency) const
{
    return static_cast<float>(highCutFilter_.GetFrequencyResponse(frequency) * shelf_.GetFrequencyResponse(frequency) *
                              lowCutFilter_.GetFrequencyResponse(frequency) * comb_.GetFrequencyResponse(frequency));
}

void CabSim::WriteFrequencyResponse()
{
    response_.Compute([this](float frequency) { return CalculateFrequencyResponse(frequency); });
    level_.Update();
    response_.Write(*this, kDisplay, DbToGainOrZero(level_.Db()));
}

}  // namespace vorn
