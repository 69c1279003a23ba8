/*
 * Processes audio block by block: Run first takes over the control values, then sends the block
 * through one of four runners, chosen by mode and channel count, and last writes the LFO curve if
 * one is due. The runners take gains and depths from NextLfoChunk, which moves the shared phase
 * and depth ramp on, so both carry over from one call to the next. The port pointers are shared
 * too: while the shape glides, Run shifts them along the block for the runners. Activate must come
 * before a new stretch of processing, since it makes the next Run jump to its settings instead of
 * ramping from the old ones.
 */
#include "plugins/effects/modulation/VornTremolo.h"

#include <algorithm>

#include "dsp/Finite.h"

namespace {

using vorn::tremolo_ports::kLfoShapeHeader;
using vorn::tremolo_ports::kLfoShapePoints;
using vorn::tremolo_ports::kLfoShapeValues;

}  // namespace

VornTremolo::VornTremolo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornTremolo(sampleRate, bundlePath, features, true)
{}

VornTremolo::VornTremolo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool stereo)
    : VornTremoloBase(sampleRate, bundlePath, features), stereo_(stereo), depthRamp_(static_cast<float>(sampleRate)),
      lfoShapeUrid_(MapURI(vorn::uris::kTremoloLfoShape)), sampleRate_(static_cast<float>(sampleRate))
{
    // The shape ramp is built without a rate and gets it here, before its first use.
    shapeRamp_.SetSampleRate(sampleRate_);
    lowBand_.SetSampleRate(sampleRate_);
    lowBand_.SetCutoffFrequency(kLowBandHz);
    highBand_.SetSampleRate(sampleRate_);
    highBand_.SetCutoffFrequency(kHighBandHz);
    // The frame count is cut to a whole number, which the constant allows for by lying just above
    // 1/15: at 48000 Hz the product is 3200.0016, giving 3200 frames, where a value just below
    // 1/15 would give 3199.
    shapeSchedule_.SetHoldOff(static_cast<std::int64_t>(kShapeHoldOffSeconds * sampleRate), kShapeHoldOffMs);
}

void VornTremolo::Activate()
{
    VornTremoloBase::Activate();
    ResetDsp();
    phase_ = 0.0;
    // This only marks the curve as wanted. It is computed at the end of a Run, when the shape
    // control has been read.
    shapeSchedule_.Requested();
    settingsPending_ = true;
}

void VornTremolo::Deactivate()
{
    // The atom ports stay with the framework for a host that runs on.
    controlIn = control;
    notifyOut = notify;
}

// Clears the band filters' memory and nothing else. The LFO phase and the ramps stay, so Run can
// call this in mid-stream without shifting the tremolo in time.
void VornTremolo::ResetDsp()
{
    lowBand_.Reset();
    highBand_.Reset();
}

void VornTremolo::OnPatchGet(LV2_URID property)
{
    if (property == lfoShapeUrid_)
        shapeSchedule_.Requested();
}

void VornTremolo::SetRate(float hz)
{
    // Example: 4 Hz at 48000 Hz gives 4 * 2 pi / 48000, about 0.000524 radians per sample.
    increment_ = static_cast<float>(static_cast<double>(hz) * kTwoPi / static_cast<double>(sampleRate_));
}

void VornTremolo::SetShape(float shape)
{
    curve_.Set(shape);
}

void VornTremolo::ApplySettingsAtOnce()
{
    if (shape.HasChanged())
    {
        SetShape(shape.lastValue);
        shapeSchedule_.Changed();
    }
    shapeRamp_.Jump(shape.lastValue);
    depthRamp_.Jump(depth.GetValue());
    SetRate(rate.GetValue());
    // Any value above zero turns the mode on, so 0.2 counts as on.
    harmonic_ = harmonic.GetValue() > 0.0f;
    settingsPending_ = false;
}

void VornTremolo::UpdateSettings()
{
    // A new shape glides over 0.1 s (the curve is set anew every few samples
    // on the way), so the gain never jumps from one curve to the other.
    if (shape.HasChanged())
    {
        // Only the target moves here. Run steps this ramp and rebuilds the curve from it, while
        // the depth ramp below is stepped once per sample in NextLfo.
        shapeRamp_.To(shape.lastValue);
        shapeSchedule_.Changed();
    }
    if (depth.HasChanged())
        depthRamp_.To(depth.lastValue);
    if (rate.HasChanged())
        SetRate(rate.lastValue);
    harmonic_ = harmonic.GetValue() > 0.0f;
}

void VornTremolo::Run(uint32_t frames)
{
    if (settingsPending_)
        ApplySettingsAtOnce();
    else
        UpdateSettings();

    // Without the left pair no audio is processed and the LFO stands still, but a due curve can
    // still go out below.
    if (inL && outL)
    {
        // Stereo needs both right-hand ports. If one is missing, the block takes the mono path on
        // the left channel.
        const bool stereo = stereo_ && inR && outR;
        if (!shapeRamp_.IsRamping())
            RunFrames(frames, stereo);
        else
        {
            const float* const left = inL;
            const float* const right = inR;
            float* const leftOut = outL;
            float* const rightOut = outR;
            for (uint32_t done = 0; done < frames;)
            {
                // A block of 100 frames splits into six stretches of 16 and one of 4.
                const uint32_t n = std::min(frames - done, kShapeStepFrames);
                if (shapeRamp_.IsRamping())
                {
                    // The ramp counts frames, so it takes n steps per stretch although only the
                    // last value is used. One step per stretch would make the glide up to 16 times
                    // longer.
                    for (uint32_t k = 1; k < n; ++k)
                        shapeRamp_.Step();
                    SetShape(shapeRamp_.Step());
                }
                // The runners start at the member pointers, so these have to point at the current
                // stretch.
                inL = left + done;
                outL = leftOut + done;
                if (stereo)
                {
                    inR = right + done;
                    outR = rightOut + done;
                }
                RunFrames(n, stereo);
                done += n;
            }
            // The check and the fill below work on the whole block from outL and outR, and a host
            // may run again without reconnecting its ports.
            inL = left;
            inR = right;
            outL = leftOut;
            outR = rightOut;
        }

        // A non-finite input sample: silence for the block, and the band
        // filters start again from silence.
        const bool finite = vorn::AllFinite(outL, frames) && (!stereo || vorn::AllFinite(outR, frames));
        // The output is tested because in-place processing has already overwritten the input. In
        // stereo a bad sample in one channel silences both. The filters are recursive, so without
        // the reset a NaN would stay in them and spoil later blocks.
        if (!finite)
        {
            std::fill(outL, outL + frames, 0.0f);
            if (stereo)
                std::fill(outR, outR + frames, 0.0f);
            ResetDsp();
        }
    }

    // Runs after the settings are taken over, so the curve shows this block's shape, and gets the
    // frame count even when no audio was processed.
    if (shapeSchedule_.Due(frames))
        WriteLfoShape();
}

void VornTremolo::RunFrames(uint32_t frames, bool stereo)
{
    if (stereo)
        harmonic_ ? RunHarmonicStereo(frames) : RunNormalStereo(frames);
    else
        harmonic_ ? RunHarmonicMono(frames) : RunNormalMono(frames);
}

// Each output sample is formed from its own channel's input sample only, read
// before the output is written: in place is correct.

void VornTremolo::NextLfoChunk(uint32_t n, float* depth, double* gainA, double* gainB)
{
    // These arrays hold kLfoChunk entries, so n must not exceed it. Each NextLfo call uses up one
    // sample of phase and depth, so callers must ask for exactly as many as they output.
    double up[kLfoChunk];
    double down[kLfoChunk];
    for (uint32_t i = 0; i < n; ++i)
    {
        const auto s = static_cast<double>(NextLfo(depth[i]));
        // The two positions mirror each other and add up to 1: s = 0.5 gives 0.75 up and 0.25
        // down.
        up[i] = (1.0 + s) * 0.5;
        down[i] = (1.0 - s) * 0.5;
    }
    curve_.Gains(up, gainA, n);
    if (gainB != nullptr)
        curve_.Gains(down, gainB, n);
}

void VornTremolo::RunNormalMono(uint32_t frames)
{
    for (uint32_t done = 0; done < frames;)
    {
        const uint32_t n = std::min(frames - done, kLfoChunk);
        float depth[kLfoChunk];
        double gainA[kLfoChunk];
        NextLfoChunk(n, depth, gainA, nullptr);
        const float* x = inL + done;
        float* y = outL + done;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float d = depth[i];
            const auto gad = static_cast<float>(gainA[i] * d);
            // With depth 0.5 and gain 0.2 the factor is 0.1 + 1 - 0.5 = 0.6. At depth 0 it is
            // exactly 1, which passes the input bit for bit.
            y[i] = x[i] * (gad + 1.0f - d);
        }
        done += n;
    }
}

void VornTremolo::RunNormalStereo(uint32_t frames)
{
    for (uint32_t done = 0; done < frames;)
    {
        const uint32_t n = std::min(frames - done, kLfoChunk);
        float depth[kLfoChunk];
        double gainA[kLfoChunk];
        double gainB[kLfoChunk];
        NextLfoChunk(n, depth, gainA, gainB);
        const float* xl = inL + done;
        const float* xr = inR + done;
        float* yl = outL + done;
        float* yr = outR + done;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float d = depth[i];
            const auto gad = static_cast<float>(gainA[i] * d);
            const auto gbd = static_cast<float>(gainB[i] * d);
            // Both inputs are read before either output is written, so a left output sharing the
            // right input's buffer does no harm.
            const float left = xl[i];
            const float right = xr[i];
            yl[i] = left * (gad + 1.0f - d);
            yr[i] = right * (gbd + 1.0f - d);
        }
        done += n;
    }
}

void VornTremolo::RunHarmonicMono(uint32_t frames)
{
    for (uint32_t done = 0; done < frames;)
    {
        const uint32_t n = std::min(frames - done, kLfoChunk);
        float depth[kLfoChunk];
        double gainA[kLfoChunk];
        double gainB[kLfoChunk];
        NextLfoChunk(n, depth, gainA, gainB);
        const float* xl = inL + done;
        float* yl = outL + done;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float d = depth[i];
            const auto gad = static_cast<double>(static_cast<float>(gainA[i] * d));
            const auto gbd = static_cast<double>(static_cast<float>(gainB[i] * d));
            const double x = xl[i];
            // Both filters tick on every frame, even at depth 0, so their memory follows the
            // signal and is ready when the depth rises.
            const double low = lowBand_.Tick(0, x);
            const double high = highBand_.Tick(0, x);
            // With depth 0.5 and gains 0.8 and 0.2 this is 0.5 x + 0.4 low + 0.1 high. At full
            // depth only the two bands remain.
            yl[i] = static_cast<float>(x * (1.0 - d) + gad * low + gbd * high);
        }
        done += n;
    }
}

void VornTremolo::RunHarmonicStereo(uint32_t frames)
{
    for (uint32_t done = 0; done < frames;)
    {
        const uint32_t n = std::min(frames - done, kLfoChunk);
        float depth[kLfoChunk];
        double gainA[kLfoChunk];
        double gainB[kLfoChunk];
        NextLfoChunk(n, depth, gainA, gainB);
        const float* xl = inL + done;
        const float* xr = inR + done;
        float* yl = outL + done;
        float* yr = outR + done;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float d = depth[i];
            const auto gad = static_cast<double>(static_cast<float>(gainA[i] * d));
            const auto gbd = static_cast<double>(static_cast<float>(gainB[i] * d));
            const double left = xl[i];
            const double right = xr[i];
            const double dry = 1.0 - d;
            // The right channel swaps the bands against the LFO phases.
            yl[i] = static_cast<float>(left * dry + gad * lowBand_.Tick(0, left) + gbd * highBand_.Tick(0, left));
            // Filter channel 1 keeps the right side's memory apart from the left's. At gains 0.8
            // and 0.2 the left low band gets 0.8 while the right low band gets 0.2.
            yr[i] = static_cast<float>(right * dry + gbd * lowBand_.Tick(1, right) + gad * highBand_.Tick(1, right));
        }
        done += n;
    }
}

void VornTremolo::WriteLfoShape()
{
    // The plot range, then one and a half LFO cycles from the gain's low point,
    // of the shape set (the sound may still be gliding towards it).
    vorn::TremoloShape curve;
    // A separate curve object leaves curve_, which the audio is using, untouched in mid-glide.
    curve.Set(shape.lastValue);
    float values[kLfoShapeValues] = {0.0f, 1.0f, 1.1f, -0.1f};
    for (std::uint32_t i = 0; i < kLfoShapePoints; ++i)
    {
        // Each point is 9 degrees further on: point 0 is the low point, point 20 the peak, point
        // 40 low again, and point 59 ends one step short of the second peak.
        const double theta = -M_PI / 2 + static_cast<double>(i) * M_PI / 20;
        values[kLfoShapeHeader + i] = static_cast<float>(curve.Gain((1.0 + std::sin(theta)) / 2));
    }
    PutPatchProperty(0, lfoShapeUrid_, kLfoShapeValues, values);
}

void VornTremoloMono::ConnectPort(uint32_t port, void* data)
{
    using Ports = tremolo_plugin::VornTremoloMonoPorts;
    switch (port)
    {
    case Ports::kRate: rate.data = static_cast<const float*>(data); break;
    case Ports::kDepth: depth.data = static_cast<const float*>(data); break;
    case Ports::kHarmonic: harmonic.data = static_cast<const float*>(data); break;
    case Ports::kShape: shape.data = static_cast<const float*>(data); break;
    case Ports::kIn: inL = static_cast<const float*>(data); break;
    case Ports::kOut: outL = static_cast<float*>(data); break;
    case Ports::kControl:
        control = static_cast<LV2_Atom_Sequence*>(data);
        // Both pointers must follow a reconnection, because Deactivate copies control back over
        // controlIn. The notify pair works the same way.
        controlIn = control;
        break;
    case Ports::kNotify:
        notify = static_cast<LV2_Atom_Sequence*>(data);
        notifyOut = notify;
        break;
    // An index of 8 or more changes no pointer and is only logged.
    default: LogError("Invalid port id"); break;
    }
}
