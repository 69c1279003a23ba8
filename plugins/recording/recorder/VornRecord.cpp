// The recorders' audio side: buttons, lamps, the meter and the mix.
#include "plugins/recording/recorder/VornRecord.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "dsp/Finite.h"
#include "framework/HostExtensions.h"
#include "framework/util/HostFeatures.h"
#include "plugins/recording/recorder/RecordingNames.h"

namespace vorn {

VornRecordMono::VornRecordMono(double sampleRate, const char* bundlePath, const LV2_Feature* const* features,
                               int channels)
    : StereoRecordPluginBase(sampleRate, bundlePath, features), channels_(channels), engine_(this, sampleRate, channels)
{
    urids_.audioFile = MapURI(uris::kRecordAudioFile);
    urids_.atomPath = MapURI(LV2_ATOM__Path);
    urids_.atomString = MapURI(LV2_ATOM__String);

    // Reserved so that paths set and names made on the audio thread never allocate.
    filePath_.reserve(recording::kMaxPathBytes + 1);
    recordingName_.reserve(recording::kMaxPathBytes + 1);
    const auto* browser = static_cast<const ext::FileBrowser*>(FindHostFeature(features, uris::kFileBrowserFeature));
    folder_ = vorn::RecordingsFolder(browser, std::getenv("HOME"));
    folder_.reserve(recording::kMaxPathBytes + 1);
    // The time zone is read here, so that naming a take on the audio thread reads no file.
    tzset();
}

VornRecordMono::~VornRecordMono()
{
    // The engine calls back into this object: stop it while the members it
    // reaches are still alive (a running take is saved first).
    engine_.Deactivate();
}

void VornRecordMono::ConnectPort(uint32_t port, void* data)
{
    if (channels_ == 1 && port >= record_ports::kMonoPortCount)
    {
        LogError("Invalid port id");
        return;
    }
    StereoRecordPluginBase::ConnectPort(port, data);
}

void VornRecordMono::Activate()
{
    StereoRecordPluginBase::Activate();
    errorCountdown_ = 0;
    recordPending_ = false;
    chosenDuringTake_ = false;
    engine_.Activate();
    activated_ = true;
}

void VornRecordMono::Deactivate()
{
    // A running take is finished and converted before this returns.
    engine_.Deactivate();
    activated_ = false;
    recordPending_ = false;
}

void VornRecordMono::Run(uint32_t frames)
{
    // Read every block, so that a NaN at a record press keeps the format last set.
    format.GetValue();
    TakeLoadRequest();
    UpdateOutputControls(frames);
    engine_.HandleMessages();
    if (recordPending_ && engine_.GetState() != ProcessorState::Recording &&
        engine_.GetState() != ProcessorState::StoppingRecording)
    {
        recordPending_ = false;
        StartRecording();
    }
    HandleStop();
    UpdateOutputControls(0);
    HandleRecord();
    UpdateOutputControls(0);
    HandlePlay();
    UpdateOutputControls(0);
    if (AudioConnected())
        Mix(frames);
    else
        vu.Show();
    if (publishPending_ && PutPatchPropertyPath(0, urids_.audioFile, filePath_.c_str()))
        publishPending_ = false;
}

bool VornRecordMono::AudioConnected() const
{
    return inL && outL && (channels_ == 1 || (inR && outR));
}

void VornRecordMono::TakeLoadRequest()
{
    if (!loadRequest_.exchange(false))
        return;
    const ProcessorState s = engine_.GetState();
    if (s == ProcessorState::Recording || s == ProcessorState::StoppingRecording)
        chosenDuringTake_ = true;
    // During a take the engine saves the take first and cues this file after it.
    engine_.CuePlayback(filePath_.c_str(), 0, true);
}

void VornRecordMono::HandleStop()
{
    if (!stop.IsTriggered())
        return;
    recordPending_ = false;
    if (engine_.GetState() == ProcessorState::Recording)
        engine_.StopRecording();
    else if (activated_ && !filePath_.empty())
        engine_.CuePlayback(filePath_.c_str(), 0, true);
}

void VornRecordMono::HandleRecord()
{
    if (!record.IsTriggered())
        return;
    switch (engine_.GetState())
    {
    case ProcessorState::Recording: engine_.StopRecording(); break;
    // The last take is still being saved: the next one starts once it is
    // (a second press takes that back).
    case ProcessorState::StoppingRecording: recordPending_ = !recordPending_; break;
    default: StartRecording(); break;
    }
}

void VornRecordMono::StartRecording()
{
    // Clamped to 0..3 (a NaN keeps the last format) and truncated.
    const int format = static_cast<int>(this->format.GetValue());
    char name[kNameBufferBytes];
    try
    {
        generate_datetime_filename(name, sizeof name, RecordingExtension(format), "rec-");
    }
    catch (const std::exception& e)
    {
        LogError("%s", e.what());
        return;
    }
    const std::size_t nameLength = std::strlen(name);
    if (!recording::FitsEngine(*this, folder_.size() + nameLength))
        return;
    // Within the reserved capacity: no allocation.
    recordingName_.assign(folder_);
    recordingName_.append(name, nameLength);
    if (!engine_.StartRecording(recordingName_, static_cast<OutputFormat>(format)))
        return;
    filePath_.clear();
    savedPath_.Publish(filePath_);
    publishPending_ = true;
    chosenDuringTake_ = false;
}

void VornRecordMono::HandlePlay()
{
    if (!play.IsTriggered())
        return;
    switch (engine_.GetState())
    {
    case ProcessorState::Idle:
    case ProcessorState::Playing: engine_.CuePlayback(filePath_.c_str(), 0, false); break;
    case ProcessorState::Recording:
    case ProcessorState::StoppingRecording:
    case ProcessorState::Paused: engine_.Play(); break;
    case ProcessorState::CuePausing: engine_.SetState(ProcessorState::CuePlaying); break;
    case ProcessorState::CuePlaying:
    case ProcessorState::Error: break;
    }
}

float VornRecordMono::InputGain()
{
    if (inputLevel.HasChanged())
        inputLevel.UpdateDbGain(record_ports::kPorts[kInputLevel].minimum);
    return inputLevel.derivedValue;
}

void VornRecordMono::Mix(uint32_t frames)
{
    const float gain = InputGain();
    if (!AllFinite(inL, frames))
    {
        // A bad input sample: the block passes (and is recorded) as silence.
        std::memset(outL, 0, sizeof(float) * frames);
        vu.Show();
    }
    else
    {
        if (outL != inL)
            std::memcpy(outL, inL, sizeof(float) * frames);
        vu.Measure(outL, nullptr, gain, frames);
    }
    RecordAndPlay(gain, frames);
}

void VornRecordStereo::Mix(uint32_t frames)
{
    const float gain = InputGain();
    if (!AllFinite(inL, frames) || !AllFinite(inR, frames))
    {
        std::memset(outL, 0, sizeof(float) * frames);
        std::memset(outR, 0, sizeof(float) * frames);
        vu.Show();
    }
    else
    {
        if (outL != inL)
            std::memcpy(outL, inL, sizeof(float) * frames);
        if (outR != inR)
            std::memcpy(outR, inR, sizeof(float) * frames);
        vu.Measure(outL, outR, gain, frames);
    }
    RecordAndPlay(gain, frames);
}

void VornRecordMono::RecordAndPlay(float gain, uint32_t frames)
{
    // The outputs hold the input here (also when the host runs us in place).
    const ProcessorState s = engine_.GetState();
    if (s == ProcessorState::Recording)
    {
        if (channels_ == 2)
            engine_.Record(outL, outR, gain, frames);
        else
            engine_.Record(outL, gain, frames);
    }
    if (s != ProcessorState::CuePlaying && s != ProcessorState::Playing)
        return;
    // While a file plays, or is about to, it replaces the input.
    std::memset(outL, 0, sizeof(float) * frames);
    if (channels_ == 2)
    {
        std::memset(outR, 0, sizeof(float) * frames);
        engine_.Play(outL, outR, frames);
        if (!AllFinite(outR, frames))
            std::memset(outR, 0, sizeof(float) * frames);
    }
    else
    {
        engine_.Play(outL, frames);
    }
    if (!AllFinite(outL, frames))
        std::memset(outL, 0, sizeof(float) * frames);
}

void VornRecordMono::SetLamps(float recordOn, float playOn)
{
    for (auto* lamp : {&recordLamp, &playLamp})
    {
        const float v = lamp == &recordLamp ? recordOn : playOn;
        lamp->value = lamp->shown = v;
        lamp->sampleCount = 0;
        if (lamp->data)
            *lamp->data = v;
    }
}

void VornRecordMono::UpdateOutputControls(uint32_t frames)
{
    const auto ms =
        static_cast<std::uint64_t>(std::floor(static_cast<double>(engine_.GetPosition()) * 1000.0 / sampleRate));
    time.SetValue(static_cast<float>(ms) * 0.001f, frames);
    const float blink = (ms / kBlinkMs) % 2 == 0 ? 1.0f : 0.0f;
    switch (engine_.GetState())
    {
    case ProcessorState::Recording: SetLamps(blink, 0.0f); break;
    case ProcessorState::Playing: SetLamps(0.0f, blink); break;
    case ProcessorState::Error:
        errorCountdown_ -= static_cast<std::int64_t>(frames);
        if (errorCountdown_ >= 0)
        {
            const auto left = static_cast<std::uint64_t>(static_cast<float>(errorCountdown_) * 1000.0f /
                                                         static_cast<float>(sampleRate));
            // Three flashes with dark gaps, starting dark (also in the block
            // the failure arrived in, where exactly 1.5 s are left).
            const auto total = static_cast<std::uint64_t>(kErrorFlashSeconds * 1000.0);
            const float flash = left < total && (left / kFlashMs) % 2 == 0 ? 1.0f : 0.0f;
            SetLamps(flash, flash);
        }
        else
        {
            engine_.SetState(ProcessorState::Idle);
            SetLamps(0.0f, 0.0f);
        }
        break;
    default: SetLamps(0.0f, 0.0f); break;
    }
}

bool VornRecordMono::OnPatchPathSet(LV2_URID property, const char* value)
{
    if (property != urids_.audioFile)
        return false;
    const std::size_t length = std::strlen(value);
    if (!recording::FitsEngine(*this, length))
        return false;
    if (filePath_ != std::string_view(value, length))
    {
        filePath_.assign(value, length);
        savedPath_.Publish(filePath_);
    }
    // Cued in this block's Run (the framework echoes the path to the host).
    loadRequest_.store(true);
    return true;
}

const char* VornRecordMono::OnGetPatchPropertyValue(LV2_URID property)
{
    return property == urids_.audioFile ? filePath_.c_str() : nullptr;
}

void VornRecordMono::SetFilePath(const char* path)
{
    const std::size_t length = std::strlen(path);
    if (length > recording::kMaxPathBytes)
    {
        // Never the case for a name the engine wrote; kept within the reserve anyway.
        LogNote("The recording is saved as \"%s\".", path);
        return;
    }
    if (filePath_ == std::string_view(path, length))
        return;
    filePath_.assign(path, length);
    savedPath_.Publish(filePath_);
    publishPending_ = true;
}

void VornRecordMono::LogProcessorError(const char* message)
{
    LogError("%s", message);
}

void VornRecordMono::OnProcessorStateChanged(ProcessorState state)
{
    if (state != ProcessorState::Error)
        return;
    filePath_.clear();
    recordingName_.clear();
    publishPending_ = true;
    chosenDuringTake_ = false;
    errorCountdown_ = static_cast<std::int64_t>(kErrorFlashSeconds * sampleRate);
}

void VornRecordMono::OnProcessorRecordingComplete(const char* path)
{
    if (chosenDuringTake_)
    {
        // The file chosen during the take stays the audio file; the take is kept.
        chosenDuringTake_ = false;
        LogNote("The recording is saved as \"%s\".", path);
        return;
    }
    SetFilePath(path);
}

}  // namespace vorn
