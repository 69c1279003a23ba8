#include "plugins/effects/delays/VornMultiEcho.h"

#include <algorithm>
#include <cmath>

#include "dsp/Finite.h"

namespace {

using vorn::multi_echo_ports::kPorts;

// Levels at or below this are silence for the dezippers.
constexpr float kSilentDb = vorn::DbDezipper::kFloorDb;
// Dezipper time for a 96 dB move.
constexpr float kRampSeconds = 0.1f;
// Every line holds this much without growing.
constexpr float kReservedMs = 1000.0f;
constexpr float kMaxDelayMs = kPorts[multi_echo_plugin::VornMultiEchoStereoPorts::kTap1Delay].maximum;
// Dry fractions below this (-192 dB) count as -192 dB.
constexpr float kSmallestDryFraction = 2.5118865e-10f;

// [audio] One output sample: the taps' sum at the wet gain plus the input at
// the direct gain, added in double.
inline float Mixed(float wetGain, float wet, float directGain, float input)
{
    return static_cast<float>(static_cast<double>(wetGain * wet) +
                              static_cast<double>(directGain) * static_cast<double>(input));
}

// [audio] The same for a block at settled gains.
void MixOut(std::uint32_t frames, float wetGain, float directGain, const float* input, const float* wet, float* output)
{
    for (std::uint32_t i = 0; i < frames; ++i)
        output[i] = Mixed(wetGain, wet[i], directGain, input[i]);
}

}  // namespace

VornMultiEcho::VornMultiEcho(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornMultiEcho(sampleRate, bundlePath, features, false)
{}

VornMultiEcho::VornMultiEcho(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool stereo)
    : VornMultiEchoStereoBase(sampleRate, bundlePath, features),
      stereo_(stereo), taps_{{{&tap1Delay, &tap1Level, &tap1Feedback, &tap1Pan},
                              {&tap2Delay, &tap2Level, &tap2Feedback, &tap2Pan},
                              {&tap3Delay, &tap3Level, &tap3Feedback, &tap3Pan},
                              {&tap4Delay, &tap4Level, &tap4Feedback, &tap4Pan}}},
      sendL_(kChunkFrames), sendR_(stereo ? kChunkFrames : 0), wetL_(kChunkFrames), wetR_(stereo ? kChunkFrames : 0)
{
    const std::size_t units = stereo_ ? units_.size() : units_.size() / 2;
    for (std::size_t u = 0; u < units; ++u)
        units_[u].Prepare(sampleRate, kReservedMs, kMaxDelayMs);
    for (vorn::DbDezipper* d : {&send_, &wet_, &direct_})
    {
        d->SetSampleRate(sampleRate);
        d->SetRate(kRampSeconds);
        d->Reset(kSilentDb);
    }
}

void VornMultiEcho::ConnectPort(uint32_t port, void* data)
{
    if (!stereo_ && port >= static_cast<uint32_t>(vorn::multi_echo_ports::kMonoPortCount))
    {
        LogError("Invalid port id");
        return;
    }
    VornMultiEchoStereoBase::ConnectPort(port, data);
}

void VornMultiEcho::Activate()
{
    VornMultiEchoStereoBase::Activate();
    ClearLines();
    settingsPending_ = true;
}

void VornMultiEcho::ClearLines()
{
    for (DelayUnit& unit : units_)
        unit.Clear();
}

float VornMultiEcho::WetLevel() const
{
    // The bottom of the output gain's range mutes.
    return gainDb_ <= gain.min ? kSilentDb : std::max(gainDb_, kSilentDb);
}

float VornMultiEcho::DirectLevel() const
{
    // The gain's muting bottom is for the echoes only: the dry path follows the
    // gain in dB all the way down.
    const float dryDb = dryFraction_ < kSmallestDryFraction ? -192.0f : 20.0f * std::log10(dryFraction_);
    return std::max(std::max(gainDb_, kSilentDb) + dryDb, kSilentDb);
}

void VornMultiEcho::ActivateTap(int tap)
{
    const TapPorts& t = taps_[tap];
    const float delay = t.delay->lastValue;
    const float level = t.level->lastValue;
    const float feedback = t.feedback->lastValue;
    const float pan = t.pan->lastValue;
    if (stereo_)
    {
        units_[tap].Activate(DelayUnit::Mode::Left, delay, level, feedback, pan);
        units_[tap + vorn::multi_echo_ports::kTaps].Activate(DelayUnit::Mode::Right, delay, level, feedback, pan);
    }
    else
    {
        units_[tap].Activate(DelayUnit::Mode::Mono, delay, level, feedback, pan);
    }
}

void VornMultiEcho::ApplySettingsAtOnce()
{
    gainDb_ = gain.GetValue();
    dryFraction_ = dry.GetValue() * 0.01f;
    enabled_ = enable.GetValue() > 0.0f;
    tails_ = tails.GetValue() > 0.0f;
    wet_.Reset(enabled_ || tails_ ? WetLevel() : kSilentDb);
    send_.Reset(enabled_ ? 0.0f : kSilentDb);
    direct_.Reset(enabled_ ? DirectLevel() : 0.0f);
    for (int tap = 0; tap < vorn::multi_echo_ports::kTaps; ++tap)
    {
        const TapPorts& t = taps_[tap];
        for (RangedInputPort* port : {t.delay, t.level, t.feedback, t.pan})
            port->GetValue();
        ActivateTap(tap);
    }
    settingsPending_ = false;
}

void VornMultiEcho::UpdateSettings()
{
    const bool gainChanged = gain.HasChanged();
    if (gainChanged)
        gainDb_ = gain.lastValue;
    const bool wasEnabled = enabled_;
    const bool hadTails = tails_;
    enabled_ = enable.GetValue() > 0.0f;
    tails_ = tails.GetValue() > 0.0f;
    const bool dryChanged = dry.HasChanged();

    if (enabled_ != wasEnabled)
        send_.SetTarget(enabled_ ? 0.0f : kSilentDb);
    if (enabled_ != wasEnabled || tails_ != hadTails || gainChanged || dryChanged)
    {
        dryFraction_ = dry.lastValue * 0.01f;
        wet_.SetTarget(enabled_ || tails_ ? WetLevel() : kSilentDb);
        direct_.SetTarget(enabled_ ? DirectLevel() : 0.0f);
    }

    for (int tap = 0; tap < vorn::multi_echo_ports::kTaps; ++tap)
    {
        const TapPorts& t = taps_[tap];
        // Every control is tested, so each records its new value.
        bool changed = t.delay->HasChanged();
        changed |= t.level->HasChanged();
        changed |= t.feedback->HasChanged();
        changed |= t.pan->HasChanged();
        if (changed)
            ActivateTap(tap);
    }
}

void VornMultiEcho::Run(uint32_t frames)
{
    if (settingsPending_)
        ApplySettingsAtOnce();
    else
        UpdateSettings();
    if (!inL || !outL)
        return;
    const bool stereo = stereo_ && inR && outR;
    for (uint32_t done = 0; done < frames;)
    {
        const uint32_t n = std::min(frames - done, kChunkFrames);
        ProcessChunk(done, n, stereo);
        done += n;
    }
    // A non-finite input sample (or an echo grown past the float range):
    // silence for the block, and the lines start again from silence.
    const bool leftFinite = vorn::AllFinite(outL, frames);
    const bool rightFinite = !stereo || vorn::AllFinite(outR, frames);
    if (!leftFinite || !rightFinite)
    {
        std::fill(outL, outL + frames, 0.0f);
        if (stereo)
            std::fill(outR, outR + frames, 0.0f);
        ClearLines();
    }
}

void VornMultiEcho::ProcessChunk(std::uint32_t offset, std::uint32_t frames, bool stereo)
{
    const float* inLeft = inL + offset;
    const float* inRight = stereo ? inR + offset : nullptr;
    float* outLeft = outL + offset;
    float* outRight = stereo ? outR + offset : nullptr;
    constexpr int kTaps = vorn::multi_echo_ports::kTaps;

    // Send: one gain per sample for both channels (a settled dezipper's gain
    // is constant, and its loop vectorises).
    if (send_.IsIdle())
    {
        const float g = send_.Gain();
        for (uint32_t i = 0; i < frames; ++i)
            sendL_[i] = g * inLeft[i];
        if (stereo)
            for (uint32_t i = 0; i < frames; ++i)
                sendR_[i] = g * inRight[i];
    }
    else
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            const float g = send_.Tick();
            sendL_[i] = g * inLeft[i];
            if (stereo)
                sendR_[i] = g * inRight[i];
        }
    }

    // The taps add into the wet buffers, so the inputs stay readable for the
    // dry path even when the host runs the plug-in in place.
    std::fill(wetL_.begin(), wetL_.begin() + frames, 0.0f);
    for (int tap = 0; tap < kTaps; ++tap)
        units_[tap].Run(frames, sendL_.data(), wetL_.data());
    if (stereo)
    {
        std::fill(wetR_.begin(), wetR_.begin() + frames, 0.0f);
        for (int tap = 0; tap < kTaps; ++tap)
            units_[tap + kTaps].Run(frames, sendR_.data(), wetR_.data());
    }

    // Wet and direct gains, one each per sample for both channels; the sum in
    // double.
    if (wet_.IsIdle() && direct_.IsIdle())
    {
        MixOut(frames, wet_.Gain(), direct_.Gain(), inLeft, wetL_.data(), outLeft);
        if (stereo)
            MixOut(frames, wet_.Gain(), direct_.Gain(), inRight, wetR_.data(), outRight);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float w = wet_.Tick();
        const float d = direct_.Tick();
        outLeft[i] = Mixed(w, wetL_[i], d, inLeft[i]);
        if (stereo)
            outRight[i] = Mixed(w, wetR_[i], d, inRight[i]);
    }
}
