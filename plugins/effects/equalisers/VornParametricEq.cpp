/*
 * Runs one or two channels through the filter chain and a smoothed output level, and sends the
 * chain's curve to the user interface. A block first applies the controls: all at once after
 * activation, later only the groups that moved, with the chain as it was kept in the crossfade.
 * Audio then passes each channel through the chain, blended with the old one while a fade lasts,
 * and the level follows in place on the outputs. Non-finite samples silence the block and clear
 * the histories. Filter changes restart the curve's hold-off, and the schedule is asked at the end
 * of each block.
 */
#include "plugins/effects/equalisers/VornParametricEq.h"

#include <algorithm>
#include <cstring>

#include "dsp/Finite.h"

namespace vorn {

VornParametricEq::VornParametricEq(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornParametricEq(sampleRate, bundlePath, features, false)
{}

VornParametricEq::VornParametricEq(double sampleRate, const char* bundlePath, const LV2_Feature* const* features,
                                   bool stereo)
    : VornParametricEqBase(sampleRate, bundlePath, features), stereo_(stereo)
{
    response_.Map(map);
    eq_.SetSampleRate(sampleRate);
    level_.SetSampleRate(sampleRate);
    level_.SetRate(kLevelRampSeconds);
    // Prepare is handed the chain, so it comes after the chain has its rate.
    fade_.Prepare(sampleRate, eq_);
    responseSchedule_.SetHoldOff(static_cast<std::int64_t>(kHoldOffSeconds * sampleRate), kHoldOffMs);
}

void VornParametricEq::ConnectPort(uint32_t port, void* data)
{
    // The base class has the right ports as members, so a mono instance must refuse their indices
    // before passing the call on.
    if (!stereo_ && port >= parametric_eq_ports::kMonoPortCount)
    {
        LogError("Invalid port id");
        return;
    }
    VornParametricEqBase::ConnectPort(port, data);
}

void VornParametricEq::Activate()
{
    VornParametricEqBase::Activate();
    eq_.Reset();
    // Ends a crossfade left from before, so the old chain, whose histories eq_.Reset does not
    // reach, is not blended in.
    fade_.Finish();
    responseSchedule_.Changed();
    controlsPending_ = true;
}

void VornParametricEq::Deactivate()
{
    // The atom ports stay with the framework for a host that runs on.
    controlIn = control;
    notifyOut = notify;
}

void VornParametricEq::OnPatchGet(LV2_URID property)
{
    if (property == response_.Property())
        responseSchedule_.Requested();
}

// All or nothing: with a single control port missing, Run applies no control, and the filters keep
// their last design, or unity if they were never designed.
bool VornParametricEq::ControlsConnected() const
{
    return lowCut.data && highCut.data && lowShelfGain.data && lowShelfFreq.data && band1Gain.data && band1Freq.data &&
           band1Q.data && band2Gain.data && band2Freq.data && band2Q.data && highShelfGain.data && highShelfFreq.data &&
           level.data;
}

void VornParametricEq::DesignLowCut(float hz)
{
    // Off at the bottom of the range.
    if (hz > lowCut.min)
        eq_.lowCut.SetCutoffFrequency(hz);
    else
        eq_.lowCut.Disable();
}

// The argument is in kHz and the filter takes Hz: 8 becomes 8000.
void VornParametricEq::DesignHighCut(float khz)
{
    // Off at the top of the range.
    if (khz < highCut.max)
        eq_.highCut.SetCutoffFrequency(khz * 1000.0f);
    else
        eq_.highCut.Disable();
}

void VornParametricEq::DesignBand(PeakingSection& band, float gainDb, float hz, float q)
{
    band.Design(eq_.SampleRate(), hz, gainDb, q);
}

// No crossfade is begun here, unlike in UpdateControls: the new designs take effect from the first
// sample.
void VornParametricEq::ApplyAll()
{
    // Reset is given a value that is already floored, while the ramped path leaves the floor to
    // SetTarget.
    level_.Reset(std::max(level.GetValue(), DbDezipper::kFloorDb));
    DesignLowCut(lowCut.GetValue());
    DesignHighCut(highCut.GetValue());
    // The low shelf and band 1 have ports in Hz; the high shelf and band 2 have theirs in kHz,
    // hence the factor of 1000.
    eq_.lowShelf.SetLowShelf(lowShelfGain.GetValue(), lowShelfFreq.GetValue());
    eq_.highShelf.SetHighShelf(highShelfGain.GetValue(), highShelfFreq.GetValue() * 1000.0f);
    DesignBand(eq_.band1, band1Gain.GetValue(), band1Freq.GetValue(), band1Q.GetValue());
    DesignBand(eq_.band2, band2Gain.GetValue(), band2Freq.GetValue() * 1000.0f, band2Q.GetValue());
}

bool VornParametricEq::UpdateControls()
{
    if (level.HasChanged())
        level_.SetTarget(level.lastValue);  // the dezipper floors it at -96 dB

    // The chain as it was fades out while the redesigned one fades in.
    bool changed = false;
    // Must run before the first redesign, while eq_ still holds the old filters, and only once per
    // call. If the low cut and band 1 move together, a second Begin would take a chain with the
    // new low cut as the old one.
    const auto before = [&] {
        if (!changed)
            fade_.Begin(eq_);
        changed = true;
    };
    if (lowCut.HasChanged())
    {
        before();
        DesignLowCut(lowCut.lastValue);
    }
    if (highCut.HasChanged())
    {
        before();
        DesignHighCut(highCut.lastValue);
    }
    // Every port of a group is read, so that each records its value.
    if (lowShelfGain.HasChanged() | lowShelfFreq.HasChanged())
    {
        before();
        eq_.lowShelf.SetLowShelf(lowShelfGain.lastValue, lowShelfFreq.lastValue);
    }
    if (highShelfGain.HasChanged() | highShelfFreq.HasChanged())
    {
        before();
        eq_.highShelf.SetHighShelf(highShelfGain.lastValue, highShelfFreq.lastValue * 1000.0f);
    }
    // One moved port redesigns the whole band, with the other two values as last read.
    if (band1Gain.HasChanged() | band1Freq.HasChanged() | band1Q.HasChanged())
    {
        before();
        DesignBand(eq_.band1, band1Gain.lastValue, band1Freq.lastValue, band1Q.lastValue);
    }
    if (band2Gain.HasChanged() | band2Freq.HasChanged() | band2Q.HasChanged())
    {
        before();
        DesignBand(eq_.band2, band2Gain.lastValue, band2Freq.lastValue * 1000.0f, band2Q.lastValue);
    }
    return changed;
}

void VornParametricEq::Run(uint32_t frames)
{
    if (ControlsConnected())
    {
        // The flag is cleared only in a block that has every control connected, so late
        // connections still get the full design.
        if (controlsPending_)
        {
            ApplyAll();
            responseSchedule_.Changed();
            controlsPending_ = false;
        }
        else if (UpdateControls())
        {
            responseSchedule_.Changed();
        }
    }

    if (frames > 0 && in && out)
    {
        const bool stereo = stereo_ && inR && outR;
        // Scanned before processing: when buffers are shared the output overwrites the input, and
        // a bad sample would enter the histories of both chains.
        const bool finiteInput = AllFinite(in, frames) && (!stereo || AllFinite(inR, frames));
        if (finiteInput)
        {
            Process(in, out, 0, frames);
            if (stereo)
                Process(inR, outR, 1, frames);
            // Advanced once, after both channels, so that left and right read the same fade
            // weights.
            fade_.Advance(frames);
            ApplyLevel(frames, stereo);
        }
        // The outputs are checked as well, since finite input can still overflow in the filters or
        // in the conversion to float.
        if (!finiteInput || !AllFinite(out, frames) || (stereo && !AllFinite(outR, frames)))
        {
            // Silence for the block, and the filters start again from silence.
            std::memset(out, 0, sizeof(float) * frames);
            if (stereo)
                std::memset(outR, 0, sizeof(float) * frames);
            // Clears histories only; the designs stay, so the next block needs no new ApplyAll.
            eq_.Reset();
            fade_.Finish();
        }
        // A right output whose input is missing carries silence, not what the host left there.
        if (stereo_ && outR && !inR)
            std::memset(outR, 0, sizeof(float) * frames);
    }

    // Outside the audio branch, so a curve can go out even when no audio ports are connected.
    if (responseSchedule_.Due(frames))
        WriteFrequencyResponse();
}

void VornParametricEq::Process(const float* in, float* out, int channel, uint32_t frames)
{
    // Each input sample is read before its output is written: in place is correct.
    uint32_t i = 0;
    // With 512 frames and 200 left in the fade, 200 are blended and 312 take the new chain alone.
    for (const uint32_t fading = std::min(frames, fade_.Remaining()); i < fading; ++i)
    {
        const double x = in[i];
        // Both chains tick on every blended sample, so each keeps continuous histories through the
        // fade.
        const double was = fade_.Old().Tick(channel, x);
        const double now = eq_.Tick(channel, x);
        // Weight 0 gives the old chain and 1 the new: was 0.4, now 0.8 and weight 0.25 give 0.5.
        out[i] = static_cast<float>(was + fade_.Weight(i) * (now - was));
    }
    for (; i < frames; ++i)
        out[i] = static_cast<float>(eq_.Tick(channel, static_cast<double>(in[i])));
}

void VornParametricEq::ApplyLevel(uint32_t frames, bool stereo)
{
    float* left = out;
    float* right = outR;
    uint32_t i = 0;
    // One tick per frame serves both channels; the loop stops at the first frame where the level
    // rests.
    for (; i < frames && !level_.IsIdle(); ++i)
    {
        const float g = level_.Tick();
        left[i] *= g;
        if (stereo)
            right[i] *= g;
    }
    // If the ramp outlasts the block, i equals frames and the loops below do nothing.
    const float g = level_.Gain();
    for (uint32_t k = i; k < frames; ++k)
        left[k] *= g;
    if (stereo)
        for (uint32_t k = i; k < frames; ++k)
            right[k] *= g;
}

void VornParametricEq::WriteFrequencyResponse()
{
    // Taken from the new chain even during a crossfade, and without the output level.
    response_.Compute([this](float frequency) { return eq_.GetFrequencyResponse(frequency); });
    response_.Write(*this, kDisplay);
}

}  // namespace vorn
