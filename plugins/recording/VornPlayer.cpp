// The file player's audio side: transport, cues, input ramps and the mix.
#include "plugins/recording/VornPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "dsp/Finite.h"
#include "framework/json/json_writer.h"
#include "framework/util/HostFeatures.h"
#include "plugins/recording/AudioFileProperty.h"

namespace vorn {

namespace {

// The engine's own text for a loop text it cannot carry.
constexpr const char* kCommandTooLarge = "Command size exceeds structure size";

std::string CompactJson(const VornPlayerSettings& settings)
{
    std::ostringstream text;
    marlune::json_writer writer(text, true);
    writer.write(settings);
    return text.str();
}

}  // namespace

void VornPlayer::InputRamp::To(float value)
{
    if (value == target)
        return;
    const auto frames = static_cast<std::uint64_t>(static_cast<double>(sampleRate) * kInputRampSeconds);
    if (frames == 0)
    {
        Jump(value);
        return;
    }
    target = value;
    increment = (value - current) / static_cast<float>(frames);
    remaining = frames;
}

void VornPlayer::InputRamp::Jump(float value)
{
    current = target = value;
    increment = 0;
    remaining = 0;
}

VornPlayer::VornPlayer(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    : VornPlayerBase(sampleRate, bundlePath, features), engine_(this, sampleRate, 2)
{
    urids_.audioFile = MapURI(uris::kPlayerAudioFile);
    urids_.seek = MapURI(uris::kPlayerSeek);
    urids_.loop = MapURI(uris::kPlayerLoop);
    urids_.atomPath = MapURI(LV2_ATOM__Path);
    urids_.atomString = MapURI(LV2_ATOM__String);
    urids_.atomFloat = MapURI(LV2_ATOM__Float);
    urids_.atomDouble = MapURI(LV2_ATOM__Double);

    const auto* metadata = static_cast<const ext::FileMetadata*>(FindHostFeature(features, uris::kFileMetadataFeature));
    if (metadata && metadata->setValue && metadata->getValue && metadata->deleteValue)
        fileMetadata_ = metadata;

    leftGain_.sampleRate = rightGain_.sampleRate = static_cast<float>(sampleRate);

    // Reserved so that paths and texts set on the audio thread never allocate.
    filePath_.reserve(player_ports::kMaxPathBytes + 1);
    loopJson_.reserve(player_ports::kMaxLoopBytes + 1);
    defaultLoopJson_ = CompactJson(VornPlayerSettings{});
    loopJson_ = defaultLoopJson_;
    publishLoop_ = true;
}

VornPlayer::~VornPlayer()
{
    // The background thread calls back into this object: stop it while the
    // members it may reach are still alive.
    engine_.Deactivate();
}

void VornPlayer::Activate()
{
    VornPlayerBase::Activate();
    activated_ = true;
    controlsPending_ = true;
    // Given before the engine starts, the cue is the one its first block
    // carries out (rather than its own cue of the file, thrown away by ours).
    if (!filePath_.empty())
    {
        cueRequest_.store(true);
        // The loop in effect before the deactivation comes back with the
        // file, also where the host keeps no per-file settings.
        if (loopReported_ && !loopJson_.empty())
            cueWithLoop_.store(true);
    }
    if (cueRequest_.exchange(false))
        Cue();
    engine_.Activate();
}

void VornPlayer::Deactivate()
{
    activated_ = false;
    engine_.Deactivate();
}

void VornPlayer::Run(uint32_t frames)
{
    engine_.HandleMessages();
    HandleCueRequests();
    HandleButtons();
    UpdateInputGains(controlsPending_);
    UpdateFileVolume(controlsPending_);
    controlsPending_ = false;
    if (inL && inR && outL && outR)
    {
        MixInput(frames);
        engine_.Play(outL, outR, frames);
        // The engine's audio is finite; this keeps a fault there from reaching the host.
        if (!AllFinite(outL, frames) || !AllFinite(outR, frames))
        {
            std::memset(outL, 0, sizeof(float) * frames);
            std::memset(outR, 0, sizeof(float) * frames);
        }
    }
    WriteOutputControls(frames);
    if (publishLoop_ && PutPatchPropertyString(0, urids_.loop, loopJson_.c_str()))
        publishLoop_ = false;
}

void VornPlayer::HandleCueRequests()
{
    if (loopChanged_.exchange(false))
    {
        // The engine stores the text and cues the file again itself.
        cueRequest_.store(false);
        cueWithLoop_.store(false);
        if (!filePath_.empty())
            engine_.SetLoopParameters(filePath_, loopJson_);
        return;
    }
    if (cueRequest_.exchange(false))
        Cue();
}

void VornPlayer::Cue()
{
    if (cueWithLoop_.exchange(false) && !filePath_.empty())
        engine_.CuePlaybackWithLoop(filePath_.c_str(), loopJson_.c_str(), pendingSeekFrame_, true);
    else
        engine_.CuePlayback(filePath_.c_str(), pendingSeekFrame_, true);
}

void VornPlayer::HandleButtons()
{
    if (stop.IsTriggered())
    {
        engine_.Stop();
        engine_.CuePlayback();
    }
    if (pause.IsTriggered())
        engine_.Pause();
    if (play.IsTriggered())
        engine_.Play();
}

void VornPlayer::UpdateInputGains(bool atOnce)
{
    const float minimumDb = player_ports::kPorts[kInputLevel].minimum;
    if (inputLevel.HasChanged() || atOnce)
        inputLevel.UpdateDbGain(minimumDb);
    const float g = inputLevel.derivedValue;
    const float p = inputPan.GetValue();
    const float left = p < 0 ? g : (1.0f - p) * g;
    const float right = p < 0 ? (1.0f + p) * g : g;
    if (atOnce)
    {
        leftGain_.Jump(left);
        rightGain_.Jump(right);
        return;
    }
    leftGain_.To(left);
    rightGain_.To(right);
}

void VornPlayer::UpdateFileVolume(bool atOnce)
{
    const bool volumeMoved = volume.HasChanged();
    const bool panMoved = pan.HasChanged();
    if (!atOnce && !volumeMoved && !panMoved)
        return;
    engine_.SetDbVolume(volume.lastValue, pan.lastValue, true);
}

void VornPlayer::MixInput(uint32_t frames)
{
    if (!AllFinite(inL, frames) || !AllFinite(inR, frames))
    {
        // A bad input sample silences the input for this block; the ramps
        // start the next one at their targets.
        leftGain_.Jump(leftGain_.target);
        rightGain_.Jump(rightGain_.target);
        std::memset(outL, 0, sizeof(float) * frames);
        std::memset(outR, 0, sizeof(float) * frames);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i)
    {
        // Both inputs are read before either output is written: the host may
        // run us in place.
        const float l = inL[i];
        const float r = inR[i];
        outL[i] = leftGain_.Step() * l;
        outR[i] = rightGain_.Step() * r;
    }
}

void VornPlayer::WriteOutputControls(uint32_t frames)
{
    const double seconds = static_cast<double>(engine_.GetPosition()) / sampleRate;
    const double length = engine_.GetDuration();
    position.SetValue(static_cast<float>(seconds), frames);
    duration.SetValue(std::isfinite(length) ? static_cast<float>(length) : 0.0f, frames);
    state.SetValue(static_cast<float>(static_cast<int>(engine_.GetState())), frames);
}

void VornPlayer::Seek(float seconds)
{
    if (!std::isfinite(seconds))
        return;
    const double length = engine_.GetDuration();
    const double end = length > 0 && std::isfinite(length) ? length : kLongestSeekSeconds;
    const double s = std::clamp(static_cast<double>(seconds), 0.0, end);

    position.value = position.shown = static_cast<float>(s);
    position.sampleCount = 0;
    if (position.data)
        *position.data = position.shown;

    const auto frame = static_cast<std::uint64_t>(s * sampleRate);
    if (!activated_)
    {
        pendingSeekFrame_ = frame;
        cueRequest_.store(true);
        return;
    }
    if (filePath_.empty())
        return;
    const ProcessorState now = engine_.GetState();
    const bool keepPlaying = now == ProcessorState::Playing || now == ProcessorState::CuePlaying;
    engine_.CuePlayback(filePath_.c_str(), frame, !keepPlaying);
}

bool VornPlayer::OnPatchPathSet(LV2_URID property, const char* value)
{
    if (property != urids_.audioFile)
        return false;
    const std::size_t length = std::strlen(value);
    if (!recording::FitsEngine(*this, length))
        return false;
    if (filePath_ == value)
        return true;
    filePath_.assign(value, length);
    savedPath_.Publish(filePath_);
    // A new file starts from the default loop until its own settings arrive with the cue.
    if (loopJson_ != defaultLoopJson_)
    {
        loopJson_ = defaultLoopJson_;
        publishLoop_ = true;
    }
    pendingSeekFrame_ = 0;
    cueWithLoop_.store(false);
    loopReported_ = false;
    cueRequest_.store(true);
    return true;
}

bool VornPlayer::SetLoopText(const char* text, std::size_t length)
{
    if (length > player_ports::kMaxLoopBytes || filePath_.size() > player_ports::kMaxPathBytes)
    {
        LogError("%s", kCommandTooLarge);
        return false;
    }
    loopJson_.assign(text, length);
    publishLoop_ = true;
    return true;
}

void VornPlayer::OnPatchSet(LV2_URID property, const LV2_Atom* value)
{
    if (property == urids_.seek)
    {
        if (value->type == urids_.atomFloat && value->size >= sizeof(float))
            Seek(reinterpret_cast<const LV2_Atom_Float*>(value)->body);
        return;
    }
    if (property == urids_.loop)
    {
        if (value->type != urids_.atomString || value->size == 0)
            return;
        const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        if (text[value->size - 1] != '\0')
            return;  // not a terminated string
        if (!SetLoopText(text, std::strlen(text)))
            return;
        pendingSeekFrame_ = 0;
        loopReported_ = false;
        loopChanged_.store(true);
        return;
    }
    Lv2Plugin::OnPatchSet(property, value);
}

const char* VornPlayer::OnGetPatchPropertyValue(LV2_URID property)
{
    return property == urids_.audioFile ? filePath_.c_str() : nullptr;
}

void VornPlayer::OnPatchGet(LV2_URID property)
{
    if (property == urids_.loop)
        publishLoop_ = true;
    else
        Lv2Plugin::OnPatchGet(property);
}

void VornPlayer::LogProcessorError(const char* message)
{
    LogError("%s", message);
}

void VornPlayer::OnFgLoopJsonChanged(const char* loopJson)
{
    const std::size_t length = strnlen(loopJson, player_ports::kMaxLoopBytes + 1);
    if (length > player_ports::kMaxLoopBytes)
        return;
    // A reply that arrives while a new cue waits is about the file before.
    if (!cueRequest_.load())
        loopReported_ = true;
    if (loopJson_ == std::string_view(loopJson, length))
        return;
    loopJson_.assign(loopJson, length);
    publishLoop_ = true;
}

}  // namespace vorn
