/*
 * Filters one or two channels through a shared tone stack, applies a smoothed output gain and
 * publishes the stack's curve on the notify port. Each block opens the atom output and handles
 * events, folds moved controls into the stack and the level smoother, processes the audio, and
 * last asks the schedule whether a curve is due. A knob move or a patch Get only marks that
 * schedule; the curve itself is written at the end of Run. Without the left ports the audio step
 * is skipped, while controls and curves carry on.
 */
#include "plugins/effects/equalisers/Vorn3BandEq.h"

#include <algorithm>
#include <numbers>

#include "dsp/Finite.h"

namespace vorn {

namespace {

// One hold-off in two units, seconds and milliseconds, both handed to the schedule; change them
// together.
constexpr double kResponseDelaySeconds = 0.1;
constexpr std::int64_t kResponseDelayMs = 100;
// Dezipper time for a 96 dB move.
constexpr float kRampSeconds = 0.1f;

using Stack = tonestack_dsp::tone_stack::BasicNamToneStack;

}  // namespace

Vorn3BandEq::Vorn3BandEq(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : Vorn3BandEq(sampleRate, bundlePath, features, false)
{}

Vorn3BandEq::Vorn3BandEq(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool stereo)
    : Lv2Plugin(sampleRate, bundlePath, features, false), stereo_(stereo), silence_(stereo ? kPreparedFrames : 0, 0.0f),
      response_(uris::kFrequencyResponseVector)
{
    response_.Map(map);
    // UpdateControls passes over a knob whose port is unconnected, so such a knob stays at this
    // neutral setting.
    for (int knob : {Stack::kBass, Stack::kMid, Stack::kTreble})
        toneStack_.SetParam(knob, Stack::kNeutral);
    toneStack_.Reset(sampleRate, kPreparedFrames);
    toneStack_.PrepareBuffers(Channels(), kPreparedFrames);
    // The first argument is in frames: 0.1 s at 48000 Hz gives 4800.
    responseSchedule_.SetHoldOff(static_cast<std::int64_t>(kResponseDelaySeconds * sampleRate), kResponseDelayMs);
    levelSmoother_.SetSampleRate(sampleRate);
    levelSmoother_.SetRate(kRampSeconds);
}

void Vorn3BandEq::ConnectPort(uint32_t port, void* data)
{
    switch (port)
    {
    case kBass: bass_.data = static_cast<const float*>(data); break;
    case kMid: mid_.data = static_cast<const float*>(data); break;
    case kTreble: treble_.data = static_cast<const float*>(data); break;
    case kLevel: level_.data = static_cast<const float*>(data); break;
    case kInL: inL_ = static_cast<const float*>(data); break;
    case kOutL: outL_ = static_cast<float*>(data); break;
    case kControl: control_ = static_cast<LV2_Atom_Sequence*>(data); break;
    case kNotify: notify_ = static_cast<LV2_Atom_Sequence*>(data); break;
    case kInR:
        if (stereo_)
            inR_ = static_cast<const float*>(data);
        break;
    case kOutR:
        if (stereo_)
            outR_ = static_cast<float*>(data);
        break;
    default: break;
    }
}

void Vorn3BandEq::Activate()
{
    responseSchedule_.Changed();
    toneStack_.Reset(sampleRate, kPreparedFrames);
    toneStack_.PrepareBuffers(Channels(), kPreparedFrames);
    toneStack_.Clear();
    // The flag stays up until a block finds the level port connected, so a late connection still
    // jumps instead of ramping.
    levelPending_ = true;
}

void Vorn3BandEq::OnPatchGet(LV2_URID property)
{
    if (property == response_.Property())
        responseSchedule_.Requested();
}

bool Vorn3BandEq::UpdateControls()
{
    if (level_.data)
    {
        if (levelPending_)
        {
            levelSmoother_.Reset(level_.GetValue());
            levelPending_ = false;
        }
        else if (level_.HasChanged())
        {
            levelSmoother_.SetTarget(level_.lastValue);
        }
    }
    bool changed = false;
    const std::pair<plexa::lv2_plugin::RangedInputPort*, int> knobs[] = {
        {&bass_, Stack::kBass}, {&mid_, Stack::kMid}, {&treble_, Stack::kTreble}};
    // Each knob is polled on its own, so several moves in one block all reach the stack and still
    // give a single true result.
    for (const auto& [port, knob] : knobs)
    {
        if (port->data && port->HasChanged())
        {
            toneStack_.SetParam(knob, port->lastValue);
            changed = true;
        }
    }
    return changed;
}

void Vorn3BandEq::Run(uint32_t frames)
{
    BeginAtomOutput(notify_);
    HandleEvents(control_);
    if (UpdateControls())
        responseSchedule_.Changed();
    if (inL_ && outL_)
        ProcessBlock(frames);
    // Asked on every call with the block's length, even when the audio step was skipped.
    if (responseSchedule_.Due(frames))
        WriteFrequencyResponse();
}

void Vorn3BandEq::ProcessBlock(uint32_t frames)
{
    // The stack reads the inputs and writes buffers of its own, and the
    // outputs are written from those: in place is correct.
    float* inputs[2] = {const_cast<float*>(inL_), nullptr};
    // The stack is run with the channel count its buffers were prepared for, so a stereo instance
    // must supply a second input even when the host gives none.
    if (stereo_)
    {
        // Grown with the stack's buffers, in the same longer block.
        if (silence_.size() < frames)
            silence_.resize(frames, 0.0f);
        inputs[1] = inR_ ? const_cast<float*>(inR_) : silence_.data();
    }
    float** y = toneStack_.Process(inputs, Channels(), static_cast<int>(frames));
    // With only the right input connected, the stack still filters that channel but its result is
    // not written.
    const bool right = stereo_ && inR_ && outR_;
    const float* left = y[0];
    if (levelSmoother_.IsIdle())
    {
        // At rest the level is one gain for the whole block.
        const float g = levelSmoother_.Gain();
        for (uint32_t i = 0; i < frames; ++i)
            outL_[i] = g * left[i];
        if (right)
            for (uint32_t i = 0; i < frames; ++i)
                outR_[i] = g * y[1][i];
    }
    else
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            // One tick per frame, shared by both channels: they get the same gain, and the ramp
            // takes equally long in mono and stereo.
            const float g = levelSmoother_.Tick();
            outL_[i] = g * left[i];
            if (right)
                outR_[i] = g * y[1][i];
        }
    }
    // A stereo instance missing its right input still writes its right output.
    if (stereo_ && outR_ && !inR_)
        std::fill(outR_, outR_ + frames, 0.0f);

    // A non-finite input sample: silence for the block, and the filters start
    // again from silence.
    if (!AllFinite(outL_, frames) || (right && !AllFinite(outR_, frames)))
    {
        std::fill(outL_, outL_ + frames, 0.0f);
        if (right)
            std::fill(outR_, outR_ + frames, 0.0f);
        // A NaN left in a filter's history would come back in later blocks. The level smoother is
        // not touched and keeps its place.
        toneStack_.Clear();
    }
}

float Vorn3BandEq::CalculateFrequencyResponse(float frequency) const
{
    // The stack takes the frequency in radians per sample: 12000 Hz at a rate of 48000 Hz gives pi
    // / 2.
    return static_cast<float>(toneStack_.GetFrequencyResponse(2.0 * std::numbers::pi * frequency / sampleRate));
}

void Vorn3BandEq::WriteFrequencyResponse()
{
    // Computed from the stack as it is set now, so knob moves made during one hold-off share one
    // curve.
    response_.Compute([this](float frequency) { return CalculateFrequencyResponse(frequency); });
    response_.Write(*this, kDisplay);
}

}  // namespace vorn
