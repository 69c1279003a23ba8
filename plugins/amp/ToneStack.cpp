/*
 * Filters the input through either a passive tone stack or a Baxandall stack, then applies a
 * smoothed gain. Each block handles incoming events, applies the controls, processes the audio and
 * last writes the frequency response if the schedule says it is due. A model change keeps the
 * model heard so far running in separate fading copies, which are mixed with the newly designed
 * filter until the fade ends. Control changes and patch requests only notify the schedule; they
 * never write the response themselves.
 */
#include "plugins/amp/ToneStack.h"

#include <cmath>

#include "dsp/Finite.h"

namespace vorn {

namespace {

// Added to every output sample, in one fused multiply-add with the gain.
constexpr float kOutputOffset = 2e-6f;
constexpr double kResponseDelaySeconds = 0.1;
constexpr std::int64_t kResponseDelayMs = 100;
// Seconds per 96 dB of gain change.
constexpr float kGainRampSeconds = 0.1f;
// The Baxandall model's transform is exact at this frequency (Hz).
constexpr double kBaxandallWarpHz = 300.0;

}  // namespace

ToneStack::ToneStack(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Lv2Plugin(sampleRate, bundlePath, features, false)
{
    response_.Map(map);
    toneStack_.SetSampleRate(static_cast<float>(sampleRate));
    baxandall_.InitTransform(sampleRate, kBaxandallWarpHz, kBaxandallWarpHz);
    // The same hold-off in samples and in milliseconds: at 48 kHz, 4800 samples and 100 ms.
    responseSchedule_.SetHoldOff(static_cast<std::int64_t>(sampleRate * kResponseDelaySeconds), kResponseDelayMs);
    gain_.Prepare(sampleRate, kGainRampSeconds);
    fadingPassive_ = toneStack_;
    fadingBaxandallStack_ = baxandall_;
    modelFade_.SetSampleRate(sampleRate);
}

void ToneStack::ConnectPort(uint32_t port, void* data)
{
    const auto* value = static_cast<const float*>(data);
    switch (port)
    {
    case kBass: bass_.data = value; break;
    case kMid: mid_.data = value; break;
    case kTreble: treble_.data = value; break;
    case kModel: model_.data = value; break;
    case kGain: gain_.Connect(value); break;
    case kIn: in_ = value; break;
    case kOut: out_ = static_cast<float*>(data); break;
    case kControl: control_ = static_cast<LV2_Atom_Sequence*>(data); break;
    case kNotify: notifyPort_ = static_cast<LV2_Atom_Sequence*>(data); break;
    default: break;
    }
}

void ToneStack::Activate()
{
    responseSchedule_.Changed();
    toneStack_.Reset();
    baxandall_.Reset();
    // The fading copies are not reset here, so a fade left running would mix their old state into
    // the output.
    modelFade_.Finish();
    gain_.Restart();
}

// Run passes this to ProcessOrRecover as the recovery step. Unlike Activate it does not mark the
// response as changed, since no control has moved.
void ToneStack::ClearDsp()
{
    toneStack_.Reset();
    baxandall_.Reset();
    modelFade_.Finish();
    gain_.Restart();
}

void ToneStack::OnPatchGet(LV2_URID property)
{
    if (property == response_.Property())
        responseSchedule_.Requested();
}

bool ToneStack::UpdateControls()
{
    // Comes before the port check so the gain follows its control even while a tone port is
    // unconnected.
    gain_.Update();

    if (!bass_.data || !mid_.data || !treble_.data || !model_.data)
        return false;
    // Every control is read, so each records its move; knobs and model are
    // applied together.
    bool changed = model_.HasChanged();
    // The |= form calls HasChanged even when changed is already true; a short-circuiting || would
    // skip it and leave that move to be found in a later block.
    changed |= bass_.HasChanged();
    changed |= mid_.HasChanged();
    changed |= treble_.HasChanged();
    if (!changed)
        return false;
    const float bass = bass_.lastValue;
    const float mid = mid_.lastValue;
    const float treble = treble_.lastValue;
    const int model = static_cast<int>(model_.lastValue);  // truncated toward zero
    const int previous = modelInUse_;
    modelInUse_ = model;
    const bool modelChanged = model != previous;
    // A negative previous index starts no fade, as there is no earlier model to fade from.
    if (modelChanged && previous >= 0)
    {
        // The model heard now keeps running in the fading copies: the current
        // one, unless a fade has not yet got halfway to it.
        if (!modelFade_.Active() || modelFade_.NewWeight() >= 0.5)
        {
            // Taken before the design and reset below alter the live filter. If a fade from A to B
            // is at new weight 0.3 when C is chosen, the copies stay on A; at 0.7 they take over
            // B.
            fadingBaxandall_ = useBaxandall_;
            if (useBaxandall_)
                fadingBaxandallStack_ = baxandall_;
            else
                fadingPassive_ = toneStack_;
        }
        modelFade_.Start();
    }
    if (model == kBaxandall)
    {
        baxandall_.Design(bass, mid, treble);
        useBaxandall_ = true;
        // Only a model change clears the filter state; a knob move keeps it, so the running signal
        // is not interrupted.
        if (modelChanged)
            baxandall_.Reset();
    }
    else
    {
        // Every model other than kBaxandall and kPassiveOne selects 1 here.
        toneStack_.UpdateFilter(model != kPassiveOne ? 1 : 0, bass, mid, treble);
        useBaxandall_ = false;
        if (modelChanged)
            toneStack_.Reset();
    }
    return true;
}

void ToneStack::Run(uint32_t sampleCount)
{
    BeginAtomOutput(notifyPort_);
    HandleEvents(control_);
    if (UpdateControls())
        responseSchedule_.Changed();

    if (in_ && out_)
        ProcessOrRecover(
            in_, out_, sampleCount, [&] { ProcessSamples(sampleCount); }, [&] { ClearDsp(); });

    // Comes after the controls and the audio, so a response written now describes the settings
    // this block has just used.
    if (responseSchedule_.Due(sampleCount))
        WriteFrequencyResponse();
}

void ToneStack::ProcessSamples(uint32_t sampleCount)
{
    // The index is shared by the loops: if a fade ends after 20 samples of a 64-sample block, the
    // single-filter loop handles the other 44. Each sample passes through exactly one loop, so the
    // gain advances once per sample.
    uint32_t i = 0;
    for (; i < sampleCount && modelFade_.Active(); ++i)
    {
        const float g = gain_.Tick();
        const double x = static_cast<double>(in_[i]);
        const double y = modelFade_.Mix(TickFading(x), TickActive(x));
        out_[i] = std::fma(static_cast<float>(y), g, kOutputOffset);
    }
    if (useBaxandall_)
    {
        for (; i < sampleCount; ++i)
        {
            const float g = gain_.Tick();
            const double y = baxandall_.Tick(static_cast<double>(in_[i]));
            out_[i] = std::fma(static_cast<float>(y), g, kOutputOffset);
        }
    }
    else
    {
        for (; i < sampleCount; ++i)
        {
            const float g = gain_.Tick();
            const double y = toneStack_.Tick(static_cast<double>(in_[i]));
            out_[i] = std::fma(static_cast<float>(y), g, kOutputOffset);
        }
    }
}

float ToneStack::CalculateFrequencyResponse(float frequency) const
{
    // The Baxandall's output gain is multiplied in separately, while the passive response is used
    // as it is. The gain control is part of neither, so moving it does not alter the reported
    // curve.
    if (useBaxandall_)
        return static_cast<float>(baxandall_.GetFrequencyResponse(frequency) * baxandall_.OutputGain());
    return static_cast<float>(toneStack_.GetFrequencyResponse(frequency));
}

void ToneStack::WriteFrequencyResponse()
{
    response_.Compute([this](float frequency) { return CalculateFrequencyResponse(frequency); });
    response_.Write(*this, useBaxandall_ ? kBaxandallDisplay : kPassiveDisplay);
}

}  // namespace vorn
