/*
 * Conditions the input signal in blocks and reports on it to the host. Run opens the notify
 * sequence, handles incoming events, applies changed controls, processes the samples, then writes
 * the meter, the lamp and any response message that is due. Control changes and patch requests
 * only mark the response schedule, so one check at the end of the block covers both. A change that
 * redesigns a filter leaves a copy of the earlier filters running beside the new ones until a
 * crossfade ends. ClearDsp serves both activation and recovery during processing.
 */
#include "plugins/amp/InputStage.h"

#include <cmath>

#include "dsp/Finite.h"

namespace vorn {

namespace {

// 20 / ln(10) in float: dB = ln(peak) x this.
constexpr float kGainToDbFactor = 8.685889f;
// Peaks below this (-192 dB) read as -192 dB before the meter's clamp.
constexpr float kSilentPeak = 2.5118865e-10f;
constexpr float kSilentDb = -192.0f;
// Added to every output sample after the filters.
constexpr float kOutputOffset = 2e-6f;

// At 48 kHz these periods come to about 1600 samples between meter reports and 3200 between
// response messages.
constexpr double kMeterPeriodSeconds = 0.03333333333333333;
constexpr double kNotifyPeriodSeconds = 0.06666666666666667;
constexpr std::int64_t kNotifyDelayMs = 66;

}  // namespace

InputStage::InputStage(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false)
{
    lowCutFilter_.Reset();
    highCutFilter_.Reset();

    response_.Map(map);
    uiStateUrid_ = MapURI(uris::kInputStageUiState);
    LogTrace("InputStage: Loadedx");

    const float rate = static_cast<float>(sampleRate);
    lowCutFilter_.SetSampleRate(rate);
    highCutFilter_.SetSampleRate(rate);
    shelf_.SetSampleRate(rate);
    gate_.SetSampleRate(sampleRate);
    filterFade_.SetSampleRate(sampleRate);
    trim_.Prepare(sampleRate);

    meterPeriod_ = static_cast<std::uint64_t>(sampleRate * kMeterPeriodSeconds);
    meterCount_ = 0;
    peak_ = 0.0f;
    levelShown_ = levelMinimum_;
    if (levelPort_)
        *levelPort_ = levelShown_;
    // At 48 kHz and 15 updates a second this is 3200 samples.
    indicatorPeriod_ = static_cast<std::uint64_t>(sampleRate / indicatorRate_);
    responseSchedule_.SetHoldOff(static_cast<std::int32_t>(sampleRate * kNotifyPeriodSeconds), kNotifyDelayMs);
}

void InputStage::ConnectPort(uint32_t port, void* data)
{
    // Output control ports get their current value as soon as they are connected, so the host has
    // a valid reading before the first Run. A null pointer disconnects a port, which is why the
    // meter and lamp are checked before each write.
    switch (port)
    {
    case kTrim: trim_.Connect(static_cast<const float*>(data)); break;
    case kLevel:
        levelPort_ = static_cast<float*>(data);
        if (levelPort_)
            *levelPort_ = levelShown_;
        break;
    case kGateThreshold: gateThreshold_.data = static_cast<const float*>(data); break;
    case kGate:
        gatePort_ = static_cast<float*>(data);
        if (gatePort_)
            *gatePort_ = indicatorShown_;
        break;
    case kLowCut: lowCut_.data = static_cast<const float*>(data); break;
    case kShelfLevel: shelfLevel_.data = static_cast<const float*>(data); break;
    case kShelfFrequency: shelfFrequency_.data = static_cast<const float*>(data); break;
    case kHighCut: highCut_.data = static_cast<const float*>(data); break;
    case kIn: in_ = static_cast<const float*>(data); break;
    case kOut: out_ = static_cast<float*>(data); break;
    case kControl: control_ = static_cast<LV2_Atom_Sequence*>(data); break;
    case kNotify: notifyPort_ = static_cast<LV2_Atom_Sequence*>(data); break;
    default: break;
    }
}

void InputStage::Activate()
{
    LogTrace("InputStage activated.");
    responseSchedule_.Changed();
    levelShown_ = levelMinimum_;
    if (levelPort_)
        *levelPort_ = levelShown_;
    ClearDsp();
    indicatorCount_ = 0;
    indicatorValue_ = 0.0f;
    indicatorShown_ = 0.0f;
    if (gatePort_)
        *gatePort_ = indicatorShown_;
}

// The meter and lamp values on show are left alone, so a recovery in mid-stream does not make them
// jump; Activate resets those itself. Clearing controlsSettled_ makes the next filter change apply
// without a fade, since the cleared filters have no past signal to fade from.
void InputStage::ClearDsp()
{
    meterCount_ = 0;
    peak_ = 0.0f;
    lowCutFilter_.Reset();
    highCutFilter_.Reset();
    shelf_.Reset();
    gate_.Reset();
    trim_.Restart();
    filterFade_.Finish();
    controlsSettled_ = false;
}

void InputStage::Deactivate()
{
    LogTrace("InputStage deactivated.");
}

void InputStage::OnPatchGet(LV2_URID property)
{
    // Only marks the request; the answer goes out at the end of the same Run, after the controls
    // have been applied, so it describes the current filters.
    if (property == response_.Property())
        responseSchedule_.Requested();
}

// Order matters only for the gate: a threshold change is applied before the block.
void InputStage::UpdateControls()
{
    trim_.Update();  // a new trim ramps; moving it sends no response
    // The filters as they were, for a fade if a control redesigns them (the
    // first reading after activation fades nothing).
    const FilterSnapshot before{lowCutFilter_, highCutFilter_, shelf_};
    // Gathers the changes of all four filter controls, so moving several in one block starts a
    // single fade.
    bool redesigned = false;

    if (gateThreshold_.data && gateThreshold_.HasChanged())
    {
        // The gate is off exactly at the range minimum. Moving the threshold while
        // the gate stays on keeps its state and gain (an open gate is not cut off);
        // switching it on starts it closed.
        const float dB = gateThreshold_.lastValue;
        gate_.SetGateThreshold(dB);
        // The comparison is exact: with a minimum of -80 dB, -80 turns the gate off and -79.9
        // turns it on.
        const bool enabled = dB != gateThreshold_.min;
        if (enabled != gate_.IsEnabled())
            gate_.SetEnabled(enabled);
    }

    if (highCut_.data && highCut_.HasChanged())
    {
        redesigned = true;
        responseSchedule_.Changed();
        if (highCut_.lastValue == highCut_.max)
            highCutFilter_.Disable();
        else
            highCutFilter_.SetCutoffFrequency(highCut_.lastValue);
    }

    if (lowCut_.data && lowCut_.HasChanged())
    {
        redesigned = true;
        responseSchedule_.Changed();
        if (lowCut_.lastValue == lowCut_.min)
            lowCutFilter_.Disable();
        else
            lowCutFilter_.SetCutoffFrequency(lowCut_.lastValue);
    }

    if (shelfLevel_.data && shelfLevel_.HasChanged())
    {
        shelf_.SetLowCutDb(shelfLevel_.lastValue);
        redesigned = true;
        responseSchedule_.Changed();
    }

    if (shelfFrequency_.data && shelfFrequency_.HasChanged())
    {
        shelf_.SetCutoffFrequency(shelfFrequency_.lastValue);
        redesigned = true;
        responseSchedule_.Changed();
    }

    if (redesigned && controlsSettled_)
    {
        // The copy carries the filter states as well as the coefficients, so the old path
        // continues its signal without a break.
        oldFilters_ = before;
        filterFade_.Start();
    }
    controlsSettled_ = true;
}

void InputStage::Run(uint32_t sampleCount)
{
    // Must come before anything that writes a notification, as the response at the end of the
    // block goes into this sequence.
    BeginAtomOutput(notifyPort_);
    HandleEvents(control_);
    UpdateControls();

    if (in_ && out_)
        ProcessOrRecover(
            in_, out_, sampleCount, [&] { ProcessSamples(sampleCount); }, [&] { ClearDsp(); });

    const NoiseGate::State state = gate_.GetState();
    indicatorValue_ = (state == NoiseGate::kClosed || state == NoiseGate::kReleasing) ? 1.0f : 0.0f;
    // The count advances by whole blocks, so the lamp changes only at block ends. With a period of
    // 3200 and blocks of 1024 it updates every fourth block, at 4096 samples.
    indicatorCount_ += sampleCount;
    if (indicatorCount_ >= indicatorPeriod_)
    {
        indicatorCount_ = 0;
        indicatorShown_ = indicatorValue_;
    }
    // Both outputs are written every block: their buffers belong to the host.
    if (levelPort_)
        *levelPort_ = levelShown_;
    if (gatePort_)
        *gatePort_ = indicatorShown_;

    if (responseSchedule_.Due(sampleCount))
        WriteFrequencyResponse();
}

void InputStage::ProcessSamples(uint32_t sampleCount)
{
    // Read once, because the gate is switched only in UpdateControls, before the samples are
    // processed.
    const bool gated = gate_.IsEnabled();
    for (uint32_t i = 0; i < sampleCount; ++i)
    {
        const double x = static_cast<double>(trim_.Tick() * in_[i]);
        double filtered = shelf_.Tick(highCutFilter_.Tick(lowCutFilter_.Tick(x)));
        // Both filter sets receive the same trimmed sample; the old one runs only while the fade
        // lasts.
        if (filterFade_.Active())
            filtered =
                filterFade_.Mix(oldFilters_.shelf.Tick(oldFilters_.highCut.Tick(oldFilters_.lowCut.Tick(x))), filtered);
        const float y = static_cast<float>(filtered) + kOutputOffset;

        // The meter reads the signal ahead of the gate, so it still shows the level while the gate
        // is closed. largestOutput_ below is taken after the gate.
        const float magnitude = std::fabs(y);
        if (magnitude > peak_)
            peak_ = magnitude;
        if (++meterCount_ >= meterPeriod_)
        {
            meterCount_ -= meterPeriod_;
            ReportLevel();
            peak_ = 0.0f;
        }

        const float o = gated ? gate_.Tick(y) : y;
        largestOutput_ = std::fmax(largestOutput_, std::fabs(o));
        out_[i] = o;
    }
}

void InputStage::ReportLevel()
{
    // Testing for silence first keeps log away from zero. A peak of 0.5 gives about -6.02 dB; a
    // peak of 0.01 gives -40 dB, which the clamp raises to -35.
    float dB = peak_ < kSilentPeak ? kSilentDb : std::log(peak_) * kGainToDbFactor;
    if (dB < levelMinimum_)
        dB = levelMinimum_;
    if (dB > levelMaximum_)
        dB = levelMaximum_;
    levelShown_ = dB;
}

float InputStage::CalculateFrequencyResponse(float frequency) const
{
    // The filters run in series, so their magnitudes multiply. Trim, gate and a fade in progress
    // are not included.
    return static_cast<float>(highCutFilter_.GetFrequencyResponse(frequency) * shelf_.GetFrequencyResponse(frequency) *
                              lowCutFilter_.GetFrequencyResponse(frequency));
}

bool InputStage::WriteUiState()
{
    const float values[2] = {largestOutput_, static_cast<float>(gate_.GetState())};
    return PutPatchProperty(0, uiStateUrid_, 2, values);
}

void InputStage::WriteFrequencyResponse()
{
    response_.Compute([this](float frequency) { return CalculateFrequencyResponse(frequency); });
    response_.Write(*this, kDisplay);
}

}  // namespace vorn
