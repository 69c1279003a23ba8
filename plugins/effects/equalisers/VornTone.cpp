/*
 * Boosts one end of the spectrum with a single shelf and lowers the whole signal to compensate.
 * Run turns control moves into a shelf design and a gain, then filters the audio, then sends the
 * curve if its schedule says it is due. Activate only marks the settings as pending, so the next
 * block designs the shelf outright; a later move first hands the running shelf and its gain to a
 * crossfade, because UpdateFilter replaces both.
 */
#include "plugins/effects/equalisers/VornTone.h"

#include <algorithm>

#include "dsp/DbToGain.h"
#include "dsp/Finite.h"

namespace {

// The same wait in two units, to be changed together: the seconds become a frame count (4800 at 48
// kHz), the milliseconds cover blocks without frames.
constexpr float kResponseDelaySeconds = 0.1f;
constexpr std::int64_t kResponseDelayMs = 100;
// Dezipper time for a 96 dB move.
constexpr float kRampSeconds = 0.1f;

}  // namespace

VornTone::VornTone(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornTone(sampleRate, bundlePath, features, false)
{}

VornTone::VornTone(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool stereo)
    : VornToneStereoBase(sampleRate, bundlePath, features), stereo_(stereo),
      response_(vorn::uris::kFrequencyResponseVector)
{
    response_.Map(map);
    filter_.SetSampleRate(static_cast<float>(sampleRate));
    filter_.Disable();
    level_.SetSampleRate(sampleRate);
    level_.SetRate(kRampSeconds);
    level_.Reset(0.0f);
    fade_.Prepare(sampleRate, filter_);
    responseSchedule_.SetHoldOff(static_cast<std::int64_t>(kResponseDelaySeconds * static_cast<float>(sampleRate)),
                                 kResponseDelayMs);
}

void VornTone::ConnectPort(uint32_t port, void* data)
{
    if (!stereo_ && port >= static_cast<uint32_t>(vorn::tone_ports::kMonoPortCount))
    {
        LogError("Invalid port id");
        return;
    }
    VornToneStereoBase::ConnectPort(port, data);
}

void VornTone::Activate()
{
    VornToneStereoBase::Activate();
    filter_.Reset();
    fade_.Finish();
    settingsPending_ = true;
    // Schedules a curve even if no control moves after activation.
    responseSchedule_.Changed();
}

void VornTone::OnPatchGet(LV2_URID property)
{
    if (property == response_.Property())
        responseSchedule_.Requested();
}

void VornTone::UpdateFilter()
{
    const float t = tone.GetValue();
    float d;
    if (t < 0.0f)
    {
        const float boostDb = -kLowShelfRangeDb * t;
        filter_.SetLowShelf(boostDb, lowFrequency.GetValue());
        // The 0.05 is 1 / kLowShelfRangeDb written out, so the two must change together. At tone
        // -0.4 the boost is 8 dB, and a compensation of -20 dB gives 8 * 0.05 * -20 = -8 dB.
        d = boostDb * 0.05f * lowCompensation.GetValue();
    }
    else
    {
        // At 0 the shelf's 0 dB disables the filter (unity).
        const float boostDb = kHighShelfRangeDb * t;
        filter_.SetHighShelf(boostDb, highFrequency.GetValue());
        d = boostDb * (1.0f / kHighShelfRangeDb) * highCompensation.GetValue();
    }
    // The other shelf's controls are recorded too, so each move is seen once.
    lowFrequency.GetValue();
    lowCompensation.GetValue();
    highFrequency.GetValue();
    highCompensation.GetValue();
    compensationDb_ = d;
    compensationGain_ = vorn::DbToGain(d);
    responseSchedule_.Changed();
}

void VornTone::UpdateGain()
{
    if (!level.HasChanged())
        return;
    // HasChanged has just recorded the new value, so lastValue is the setting to move to, not the
    // previous one.
    level_.SetTarget(level.lastValue);
    // The curve leaves the level out, but a level move re-sends it all the same.
    responseSchedule_.Changed();
}

void VornTone::Run(uint32_t frames)
{
    if (settingsPending_)
    {
        UpdateFilter();
        level_.Reset(level.GetValue());
        settingsPending_ = false;
    }
    else
    {
        // Every control is tested, so each records its new value.
        bool changed = tone.HasChanged();
        changed |= lowFrequency.HasChanged();
        changed |= lowCompensation.HasChanged();
        changed |= highFrequency.HasChanged();
        changed |= highCompensation.HasChanged();
        if (changed)
        {
            // The shelf as it was fades out while the new one fades in.
            fade_.Begin(filter_);
            // Saved before UpdateFilter overwrites it: the outgoing shelf keeps its own
            // compensation until the fade ends.
            oldCompensationGain_ = compensationGain_;
            UpdateFilter();
        }
        UpdateGain();
    }

    if (inL && outL)
    {
        const bool stereo = stereo_ && inR && outR;
        if (stereo)
            ProcessStereo(frames);
        else
            ProcessMono(frames);
        // A stereo instance missing its right input still writes its right output.
        if (stereo_ && !stereo && outR)
            std::fill(outR, outR + frames, 0.0f);

        // A non-finite input sample: silence for the block, and the filter
        // starts again from silence.
        const bool finite = vorn::AllFinite(outL, frames) && (!stereo || vorn::AllFinite(outR, frames));
        if (!finite)
        {
            std::fill(outL, outL + frames, 0.0f);
            if (stereo)
                std::fill(outR, outR + frames, 0.0f);
            // A recursive filter would carry a NaN in its history into every later block. The fade
            // ends too, since its old shelf ran on the same input.
            filter_.Reset();
            fade_.Finish();
        }
    }

    // Asked in every block, even one without frames or connected audio, so that a waiting curve is
    // still sent.
    if (responseSchedule_.Due(frames))
        WriteFrequencyResponse();
}

// Each output sample is formed from its own channel's input sample, read
// before the output is written: in place is correct.

void VornTone::ProcessMono(uint32_t frames)
{
    const float compensation = compensationGain_;
    uint32_t i = 0;
    // Both shelves run only while the fade lasts; i carries over, so a fade ending at frame 40 of
    // 64 leaves 24 to the loop below.
    for (; i < frames && fade_.Active(); ++i)
    {
        const double x = inL[i];
        const double was = static_cast<double>(oldCompensationGain_) * fade_.Old().Tick(0, x);
        const double now = static_cast<double>(compensation) * filter_.Tick(0, x);
        outL[i] = static_cast<float>(static_cast<double>(level_.Tick()) * fade_.Mix(was, now));
    }
    for (; i < frames; ++i)
    {
        const float g = level_.Tick() * compensation;
        outL[i] = static_cast<float>(static_cast<double>(g) * filter_.Tick(0, static_cast<double>(inL[i])));
    }
}

void VornTone::ProcessStereo(uint32_t frames)
{
    const float compensation = compensationGain_;
    uint32_t i = 0;
    for (; i < frames && fade_.Active(); ++i)
    {
        const double left = inL[i];
        const double right = inR[i];
        // One weight and one level step serve both channels of a frame, and Advance follows once;
        // stepping per channel would halve the fade's length.
        const double w = fade_.Weight();
        const double g = level_.Tick();
        const double oldGain = oldCompensationGain_;
        const double newGain = compensation;
        const double wasL = oldGain * fade_.Old().Tick(0, left), nowL = newGain * filter_.Tick(0, left);
        const double wasR = oldGain * fade_.Old().Tick(1, right), nowR = newGain * filter_.Tick(1, right);
        // Weight 0 gives the old shelf and 1 the new: from 0.4 to 0.8, a weight of 0.25 gives 0.5.
        outL[i] = static_cast<float>(g * (wasL + w * (nowL - wasL)));
        outR[i] = static_cast<float>(g * (wasR + w * (nowR - wasR)));
        fade_.Advance();
    }
    for (; i < frames; ++i)
    {
        const float g = level_.Tick() * compensation;
        const double left = inL[i];
        const double right = inR[i];
        outL[i] = static_cast<float>(static_cast<double>(g) * filter_.Tick(0, left));
        outR[i] = static_cast<float>(static_cast<double>(g) * filter_.Tick(1, right));
    }
}

float VornTone::ResponseAt(float frequency) const
{
    // During a fade this is the new design, not the blend being heard.
    return compensationGain_ * static_cast<float>(filter_.GetFrequencyResponse(frequency));
}

void VornTone::WriteFrequencyResponse()
{
    // The shelf is computed alone; its compensation goes to Write separately, and the level is
    // left out.
    response_.Compute([this](float frequency) { return filter_.GetFrequencyResponse(frequency); });
    response_.Write(*this, kDisplay, compensationGain_);
}
