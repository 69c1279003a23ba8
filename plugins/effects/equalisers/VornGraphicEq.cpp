/*
 * Passes one channel through a bank of band filters and then an output gain, with every gain moved
 * by a dB smoother. A block first takes in the controls, as jumps after activation or recovery and
 * otherwise as new ramp targets. It then handles the audio sample by sample while a band is still
 * moving, and in chunks once all bands rest. A pending flag carries the request for jumps from
 * activation or recovery to the next block.
 */
#include "plugins/effects/equalisers/VornGraphicEq.h"

#include <algorithm>

#include "dsp/Finite.h"

namespace {

// Band i is centred at 100 * 2^i Hz, so band 6 lies at 6400 Hz; the labels in the port table must
// agree.
constexpr double kFirstCentreHz = 100.0;
constexpr double kBandRatio = 2.0;
// Dezipper time for a 96 dB move.
constexpr float kRampSeconds = 0.1f;

}  // namespace

VornGraphicEq::VornGraphicEq(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornGraphicEqBase(sampleRate, bundlePath, features),
      bank_(sampleRate, kBands, kFirstCentreHz, kBandRatio), bandPorts_{band1, band2, band3, band4,
                                                                        band5, band6, band7},
      bandSmoothers_(kBands), chunk_(kChunkFrames)
{
    for (vorn::DbDezipper& d : bandSmoothers_)
    {
        d.SetSampleRate(sampleRate);
        d.SetRate(kRampSeconds);
    }
    levelSmoother_.SetSampleRate(sampleRate);
    levelSmoother_.SetRate(kRampSeconds);
}

void VornGraphicEq::Activate()
{
    bank_.Clear();
    settingsPending_ = true;
}

void VornGraphicEq::ApplySettingsAtOnce()
{
    for (int i = 0; i < kBands; ++i)
    {
        vorn::DbDezipper& smoother = bandSmoothers_[i];
        smoother.Reset(bandPorts_[i].get().GetValue());
        // The smoother was just reset to the port's value, so this tick gives the final gain, not
        // a step of a ramp.
        bank_.Band(i).SetGain(smoother.Tick());
    }
    levelSmoother_.Reset(level.GetValue());
    settingsPending_ = false;
}

void VornGraphicEq::UpdateSettings()
{
    for (int i = 0; i < kBands; ++i)
    {
        plexa::lv2_plugin::RangedInputPort& port = bandPorts_[i];
        if (port.HasChanged())
            bandSmoothers_[i].SetTarget(port.lastValue);
    }
    if (level.HasChanged())
        levelSmoother_.SetTarget(level.lastValue);
}

void VornGraphicEq::Run(uint32_t frames)
{
    if (settingsPending_)
        ApplySettingsAtOnce();
    else
        UpdateSettings();
    // Controls are taken in before this return; ramps wait meanwhile, since only the audio path
    // ticks the smoothers.
    if (!in || !out)
        return;
    // A non-finite input sample (or a filter pushed past the float range):
    // silence for the block, and the next block starts from cleared filters
    // at the settings without ramps.
    vorn::ProcessOrRecover(
        in, out, frames, [&] { ProcessSamples(frames); },
        [&] {
            bank_.Clear();
            settingsPending_ = true;
        });
}

void VornGraphicEq::ProcessSamples(uint32_t frames)
{
    bool ramping = false;
    for (const vorn::DbDezipper& d : bandSmoothers_)
        ramping |= !d.IsIdle();
    // Each input sample is read before its output is written: in place is correct.
    uint32_t n = 0;
    // The flag is rebuilt on each sample from the bands still moving. When the last one rests the
    // loop ends, and n is the first frame left for ProcessResting.
    for (; n < frames && ramping; ++n)
    {
        ramping = false;
        for (int i = 0; i < kBands; ++i)
        {
            vorn::DbDezipper& d = bandSmoothers_[i];
            if (d.IsIdle())
                continue;
            // Set before the bank runs, so this sample already uses the new gain, and a band's
            // last step is stored before the band is skipped as idle.
            bank_.Band(i).SetGain(d.Tick());
            ramping |= !d.IsIdle();
        }
        const double y = bank_.Process(static_cast<double>(in[n]));
        out[n] = levelSmoother_.Tick() * static_cast<float>(y);
    }
    ProcessResting(n, frames);
}

void VornGraphicEq::ProcessResting(uint32_t from, uint32_t to)
{
    double* chunk = chunk_.data();
    while (from < to)
    {
        // The last chunk may be short: 600 frames go as 256, 256 and 88.
        const uint32_t n = std::min(to - from, kChunkFrames);
        for (uint32_t i = 0; i < n; ++i)
            chunk[i] = static_cast<double>(in[from + i]);
        bank_.ProcessBlock(chunk, n);
        // The level may still be ramping while the bands rest, so it ticks on every frame here
        // too.
        for (uint32_t i = 0; i < n; ++i)
            out[from + i] = levelSmoother_.Tick() * static_cast<float>(chunk[i]);
        from += n;
    }
}
