// The mono and stereo recorders: one button records the input to a file in
// the recordings folder, named by date and time (WAV, FLAC or MP3 as the
// format port says), another stops, and play plays the last take (or a file
// chosen through #audioFile) instead of the input. The input passes through
// unchanged; the input level sets what is recorded, and a meter shows it.
// Lamps blink while recording and playing and flash when something failed.
// The background file engine writes, converts and decodes on its own thread;
// no take is ever lost: a file chosen during a take is cued once the take is
// saved, names that are taken get "-1", "-2", ..., and a take that cannot be
// converted is kept and its path logged. The last take is saved with the
// plug-in's state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "framework/PublishedPath.h"
#include "plugins/recording/AudioFileProperty.h"
#include "plugins/recording/recorder/VornRecord.ports.h"
#include "ports/StereoRecordPluginBase.h"

namespace vorn {

class VornRecordMono : public record_plugin::StereoRecordPluginBase, public ILv2AudioFileProcessorHost
{
public:
    static constexpr const char* URI = record_ports::kMono.uri;
    // How long both lamps flash after a failure.
    static constexpr double kErrorFlashSeconds = 1.5;
    // Lamp blink half-periods while recording or playing, and while flashing.
    static constexpr std::uint64_t kBlinkMs = 300;
    static constexpr std::uint64_t kFlashMs = 250;
    // Room for "rec-YYYY-MM-DD-HH-MM-SS.flac" and its "-N" suffixes.
    static constexpr std::size_t kNameBufferBytes = 256;

    // [instantiation]
    VornRecordMono(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : VornRecordMono(sampleRate, bundlePath, features, 1)
    {}
    ~VornRecordMono() override;

    // The mono URI has no right ports: their indices are refused like any unknown one.
    void ConnectPort(uint32_t port, void* data) override;
    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override;

    bool OnPatchPathSet(LV2_URID property, const char* value) override;
    const char* OnGetPatchPropertyValue(LV2_URID property) override;

    LV2_State_Status OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                                    const LV2_Feature* const* features) override;
    LV2_State_Status OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                                       const LV2_Feature* const* features) override;

    // The engine's host interface (audio thread, or deactivate).
    void LogProcessorError(const char* message) override;
    void bgWriteQueuedLog() override { DrainAudioLog(); }
    void OnAudioLogPending() override { engine_.AskToWriteLog(); }
    void OnProcessorStateChanged(ProcessorState state) override;
    void OnProcessorRecordingComplete(const char* path) override;
    void OnFgLoopJsonChanged(const char*) override {}
    std::string bgGetLoopJson(const std::string&) override { return {}; }
    void bgSaveLoopJson(const std::string&, const std::string&) override {}

    // Where takes go, ending in '/'.
    const std::string& RecordingsFolder() const { return folder_; }

protected:
    VornRecordMono(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, int channels);

    // [audio] The input to the outputs and the meter, to the take while
    // recording, and the file's audio instead while playing. Audio ports are
    // connected (Run checks).
    virtual void Mix(uint32_t frames);
    // [audio] Mix's steps once the outputs hold the input: the take records
    // them, and a playing file replaces them.
    void RecordAndPlay(float gain, uint32_t frames);
    // [audio] The recording gain of the input level (0 at its minimum).
    float InputGain();

    const int channels_;

private:
    struct Urids
    {
        LV2_URID audioFile;
        LV2_URID atomPath;
        LV2_URID atomString;
    };

    recording::FileKey AudioFileKey() const;
    // [audio] Steps of a block.
    void TakeLoadRequest();
    void HandleStop();
    void HandleRecord();
    void StartRecording();
    void HandlePlay();
    void UpdateOutputControls(uint32_t frames);
    void SetLamps(float record, float play);
    // [audio] A new audio file path, published at the end of the block.
    void SetFilePath(const char* path);
    bool AudioConnected() const;

    Urids urids_{};
    Lv2AudioFileProcessor engine_;

    std::string filePath_;
    PublishedPath savedPath_;  // filePath_, for a state save beside run
    std::string recordingName_;
    std::string folder_;
    // Raised by a restore or a patch:Set, taken by the next block (several
    // sets in one block make one cue).
    std::atomic<bool> loadRequest_{false};
    // A file chosen while a take was running: the take is saved first and
    // the chosen file stays the audio file.
    bool chosenDuringTake_ = false;
    // A record press while the last take was still being saved: the next
    // take starts once it is.
    bool recordPending_ = false;
    std::int64_t errorCountdown_ = 0;
    bool publishPending_ = false;
    bool activated_ = false;
};

class VornRecordStereo : public VornRecordMono
{
public:
    static constexpr const char* URI = record_ports::kPlugin.uri;

    VornRecordStereo(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : VornRecordMono(sampleRate, bundlePath, features, 2)
    {}

protected:
    void Mix(uint32_t frames) override;
};

}  // namespace vorn
