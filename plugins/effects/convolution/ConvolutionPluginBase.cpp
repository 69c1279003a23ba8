// The convolution plug-ins' ports, control polling and audio blocks.
#include "plugins/effects/convolution/ConvolutionPluginBase.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "dsp/DbToGain.h"
#include "framework/Uris.h"
#include "framework/util/HostFeatures.h"

namespace vorn {

namespace {

// Levels in dB; at or below the floor the path is muted.
float LevelGain(float db)
{
    // The floor itself gives an exact 0, so a muted path adds nothing at all instead of a very
    // faint signal.
    if (db <= VornConvolutionReverbBase::kSilenceDb)
        return 0.0f;
    return static_cast<float>(DbToGain(static_cast<double>(db)));
}

// The value an unconnected port stands for: the setting that leaves the
// impulse as recorded, the effect on and the tails off.
float NeutralValue(ConvolutionRole role, float tableDefault)
{
    switch (role)
    {
    case ConvolutionRole::Enable: return 1.0f;
    case ConvolutionRole::Extra: return 30.0f;
    case ConvolutionRole::Stretch:
    case ConvolutionRole::Width: return 1.0f;
    case ConvolutionRole::Normalise:
    case ConvolutionRole::Predelay:
    case ConvolutionRole::StartTrim:
    case ConvolutionRole::Decay:
    case ConvolutionRole::Direction:
    case ConvolutionRole::Tails: return 0.0f;
    // Roles not named above, such as the dry and wet levels, fall back to the port table's
    // default.
    default: return tableDefault;
    }
}

// Any finite sample times 0 is 0, while NaN or infinity times 0 is NaN, which then stays in the
// sum and fails the final comparison. This relies on strict IEEE arithmetic: a build that assumes
// finite maths could fold the loop away. A null buffer counts as finite.
bool AllFinite(const float* samples, uint32_t frames)
{
    if (!samples)
        return true;
    float sum = 0.0f;
    for (uint32_t i = 0; i < frames; ++i)
        sum += samples[i] * 0.0f;  // stays 0 unless a sample is NaN or infinite
    return sum == 0.0f;
}

}  // namespace

VornConvolutionReverbBase::VornConvolutionReverbBase(double sampleRate, const char* bundlePath,
                                                     const LV2_Feature* const* features,
                                                     const ConvolutionPluginInfo& info)
    : Lv2PluginWithState(sampleRate, bundlePath, features), type_(info.type), logName_(info.logName),
      table_(info.ports), roles_(info.roles), worker_(this)
{
    if (type_ != kReverbMono && type_ != kReverbStereo && type_ != kCabIr)
        throw std::logic_error("Invalid plugin type.");
    // The two tables are read with the same index, the port number, so their lengths must match.
    if (roles_.size() != table_.size())
        throw std::logic_error("Every port needs a role.");

    // Every role first gets a control fixed at its neutral value. UpdateControls can then read
    // roles that this plug-in type has no port for: without a Stretch port, for instance, it reads
    // 1.
    for (std::size_t r = 0; r < kRoles; ++r)
    {
        const float neutral = NeutralValue(static_cast<ConvolutionRole>(r), 0.0f);
        controls_[r] = plexa::lv2_plugin::RangedInputPort(neutral, neutral, neutral);
    }
    for (std::size_t i = 0; i < table_.size(); ++i)
    {
        const portgen::Port& port = table_[i];
        if (port.type != portgen::PortType::Control || port.direction != portgen::Direction::Input)
            continue;
        // A real input port replaces the placeholder with its own range, but unconnected it still
        // reads as the neutral value.
        plexa::lv2_plugin::RangedInputPort& control = ControlOf(roles_[i]);
        control = plexa::lv2_plugin::RangedInputPort(port);
        control.unconnectedValue = NeutralValue(roles_[i], port.defaultValue);
    }

    reverbKey_ = MapURI(uris::kImpulseFile);
    cabKeys_ = {MapURI(uris::kCabIrImpulseFile), MapURI(uris::kCabIrImpulseFile2), MapURI(uris::kCabIrImpulseFile3)};
    options_.isReverb = IsReverb();
    // A host with a worker runs in real time (the offline ones, such as file
    // renderers, have none), as does one that says so.
    liveHost_ = schedule != nullptr || FindHostFeatureEntry(features, LV2_CORE__isLive) != nullptr;
    worker_.Initialize(sampleRate, nominalBlockLength, maxBlockLength);

    if (IsReverb())
        SetDefaultFile(features);
    // A failure here costs only a warning and the plug-in is still constructed. SetDefaultFile
    // stands outside the try, so an exception from it would end construction.
    try
    {
        PublishResourceFiles(features);
    }
    catch (const std::exception& e)
    {
        LogWarning("%s\n", e.what());
    }
}

VornConvolutionReverbBase::~VornConvolutionReverbBase() = default;

void VornConvolutionReverbBase::ConnectPort(uint32_t port, void* data)
{
    if (port >= roles_.size())
    {
        LogError("Illegal port id: %u\n", port);
        return;
    }
    const ConvolutionRole role = roles_[port];
    switch (role)
    {
    case ConvolutionRole::Control: controlIn = static_cast<LV2_Atom_Sequence*>(data); return;
    case ConvolutionRole::Notify: notifyOut = static_cast<LV2_Atom_Sequence*>(data); return;
    default: break;
    }
    // Pointers are stored by role, not by port number, so the audio code is the same for every
    // port layout. LoadState is an output and gets its value at once. Audio roles also pass
    // through ControlOf below, but UpdateControls reads none of those controls.
    ports_[static_cast<std::size_t>(role)] = static_cast<float*>(data);
    if (role == ConvolutionRole::LoadState)
        WriteLoadState();
    else
        ControlOf(role).Connect(static_cast<const float*>(data));
}

void VornConvolutionReverbBase::Activate()
{
    // Makes the next UpdateControls send every level again, even if no port has moved since the
    // last poll.
    polled_ = false;
    worker_.ForceOptionsChanged();
    FlagOwnKeys();
}

void VornConvolutionReverbBase::UpdateControls()
{
    const bool all = !polled_;
    polled_ = true;
    // A load under way (or about to start) owns the engine's gains: it fades
    // them out, and the next engine starts from the current settings.
    const bool loading = worker_.Changed() || worker_.InFlight();

    // Starting from the current options keeps the fields no port sets, so the comparison below
    // sees only what the controls changed.
    MixOptions next = options_;
    next.isReverb = IsReverb();
    next.stereoWidth = ControlOf(ConvolutionRole::Width).GetValue();

    const bool enabled = ControlOf(ConvolutionRole::Enable).GetValue() != 0.0f;
    if (enabled != enabled_)
    {
        enabled_ = enabled;
        if (engine_)
            engine_->SetBypass(enabled_, false);
    }
    if (engine_)
        engine_->SetTails(ControlOf(ConvolutionRole::Tails).GetValue() != 0.0f);

    next.direction = ControlOf(ConvolutionRole::Direction).GetValue();
    next.predelayMs = ControlOf(ConvolutionRole::Predelay).GetValue();
    next.trimStartMs = ControlOf(ConvolutionRole::StartTrim).GetValue();
    const float normalise = ControlOf(ConvolutionRole::Normalise).GetValue();
    // Only the sign picks the mode, and the value itself goes along in normalizeControl: -3 gives
    // mode 100 with control -3, while 0 gives mode 0 with control 0.
    next.normalizeMode = normalise < 0.0f ? 100 : 0;
    next.normalizeControl = normalise;
    next.decay = ControlOf(ConvolutionRole::Decay).GetValue();
    next.stretch = ControlOf(ConvolutionRole::Stretch).GetValue();
    next.extraOption = ControlOf(ConvolutionRole::Extra).GetValue();
    if (!(next == options_))
    {
        options_ = next;
        worker_.SetMixOptions(options_);
    }

    plexa::lv2_plugin::RangedInputPort& dry = ControlOf(ConvolutionRole::Dry);
    // HasChanged stands first so that it runs even when all is set, and lastValue is read only
    // after it. The gain is stored during a load too, but the engine is not told, as that would
    // undo the fade to silence.
    if (dry.HasChanged() || all)
    {
        dryGain_ = LevelGain(dry.lastValue);
        if (engine_ && !loading)
            engine_->SetDirectMix(dryGain_);
    }
    plexa::lv2_plugin::RangedInputPort& wet = ControlOf(ConvolutionRole::Wet);
    if (wet.HasChanged() || all)
    {
        const float gain = LevelGain(wet.lastValue);
        if (IsReverb())
        {
            wetGain_ = gain;
            if (engine_ && !loading)
                engine_->SetReverbMix(wetGain_);
        }
        else
        {
            // For the cabinet the first level is a mix in the worker, as are levels 2 and 3 below,
            // and it is sent even while a load is under way.
            worker_.SetMix(0, gain);
        }
    }
    if (type_ == kCabIr)
    {
        plexa::lv2_plugin::RangedInputPort& level2 = ControlOf(ConvolutionRole::Level2);
        if (level2.HasChanged() || all)
            worker_.SetMix(1, LevelGain(level2.lastValue));
        plexa::lv2_plugin::RangedInputPort& level3 = ControlOf(ConvolutionRole::Level3);
        if (level3.HasChanged() || all)
            worker_.SetMix(2, LevelGain(level3.lastValue));
    }
}

void VornConvolutionReverbBase::Run(uint32_t sampleCount)
{
    UpdateControls();
    // A run of no frames still polls the controls and reports the load state, but moves neither a
    // pending load nor the audio on.
    if (sampleCount == 0)
    {
        WriteLoadState();
        return;
    }

    // A change goes through three stages over several blocks: fade the running engine to silence,
    // wait out the hold-off, then request the load. While a load is in flight, a further change
    // waits here until it is done.
    if (worker_.Changed() && !worker_.InFlight())
    {
        if (!fading_ && engine_)
        {
            fading_ = true;
            engine_->SetDirectMix(0.0f);
            engine_->SetReverbMix(0.0f);
        }
        // The ramps can only advance in ProcessAudio, so a fade is usually seen to end in a later
        // Run. With no engine there is nothing to fade and the load goes straight to the hold-off.
        const bool fadingOut = engine_ && (engine_->DryRamp().remaining > 0 || engine_->WetRamp().remaining > 0);
        if (!fadingOut)
        {
            fading_ = false;
            // Spaces out requests while a control keeps moving. With a hold-off of 1000 samples
            // and blocks of 256, the countdown goes 744, 488, 232, 0 and the fifth block makes the
            // request. Clamping at 0 matters, because the test is for exactly 0. It counts only in
            // blocks that reach this point with a change pending.
            if (worker_.holdOffCountdown == 0)
            {
                worker_.Request();
                worker_.holdOffCountdown = worker_.holdOffSamples;
            }
            else
            {
                worker_.holdOffCountdown = std::max(0L, worker_.holdOffCountdown - static_cast<long>(sampleCount));
            }
        }
    }

    ProcessAudio(sampleCount);
    NotifyProperties();
    WriteLoadState();
}

void VornConvolutionReverbBase::ProcessAudio(uint32_t frames)
{
    const float* inLeft = PortOf(ConvolutionRole::InLeft);
    const float* inRight = PortOf(ConvolutionRole::InRight);
    float* outLeft = PortOf(ConvolutionRole::OutLeft);
    float* outRight = PortOf(ConvolutionRole::OutRight);
    if (!outLeft)
        return;
    const bool stereo = type_ == kReverbStereo;
    if (!inRight)
        inRight = inLeft;
    // A non-finite input sample enters the engine as 0, and the block it came
    // in is silent: nothing the engine holds or hands on is ever non-finite.
    const bool finite = AllFinite(inLeft, frames) && (!stereo || AllFinite(inRight, frames));

    if (engine_ && inLeft)
    {
        // A stereo plug-in with its right output unconnected uses the one-channel Tick on the left
        // input alone.
        if (!stereo)
            engine_->Tick(frames, inLeft, outLeft);
        else if (outRight)
            engine_->Tick(frames, inLeft, inRight, outLeft, outRight);
        else
            engine_->Tick(frames, inLeft, outLeft);
    }
    else
    {
        // With no engine or no input the outputs are still written, or the host would play
        // whatever the buffers held.
        std::fill_n(outLeft, frames, 0.0f);
        if (stereo && outRight)
            std::fill_n(outRight, frames, 0.0f);
    }
    // The check was made before Tick because a host may use one buffer for input and output, and
    // Tick would then have overwritten the bad sample. Silencing after Tick lets the engine keep
    // its place in time.
    if (!finite)
    {
        std::fill_n(outLeft, frames, 0.0f);
        if (stereo && outRight)
            std::fill_n(outRight, frames, 0.0f);
    }
}

void VornConvolutionReverbBase::WriteLoadState()
{
    if (float* port = PortOf(ConvolutionRole::LoadState))
        *port = loadState_;
}

}  // namespace vorn
