// The file player: plays an audio file chosen through the #audioFile property
// over the stereo input, with play, pause and stop buttons, a seek property and
// a loop the host remembers for each file (#loop, kept under "mrLoop" in the
// host's per-file metadata). The input passes through with its own level and
// pan (0.15 s ramps); the file's audio is added by the background file engine,
// which decodes on its own thread. Saved state brings back the file and its
// loop, also in hosts without per-file metadata.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audiofile/Lv2AudioFileProcessor.h"
#include "framework/HostExtensions.h"
#include "framework/PublishedPath.h"
#include "plugins/recording/AudioFileProperty.h"
#include "ports/VornPlayerBase.h"

namespace vorn {

class VornPlayer : public player_plugin::VornPlayerBase, public ILv2AudioFileProcessorHost
{
public:
    static constexpr const char* URI = player_ports::kPlugin.uri;
    // Length of the input gain ramps.
    static constexpr double kInputRampSeconds = 0.15;
    // The key of the loop settings in the host's per-file metadata.
    static constexpr const char* kLoopMetadataKey = "mrLoop";
    // Seeks beyond the file's end (or, before its length is known, beyond a
    // day) are clamped there.
    static constexpr double kLongestSeekSeconds = 86400.0;

    // [instantiation]
    VornPlayer(double sampleRate, const char* bundlePath, const LV2_Feature* const* features);
    ~VornPlayer() override;

    void Activate() override;
    void Run(uint32_t frames) override;
    void Deactivate() override;

    bool OnPatchPathSet(LV2_URID property, const char* value) override;
    void OnPatchSet(LV2_URID property, const LV2_Atom* value) override;
    const char* OnGetPatchPropertyValue(LV2_URID property) override;
    void OnPatchGet(LV2_URID property) override;

    LV2_State_Status OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                                    const LV2_Feature* const* features) override;
    LV2_State_Status OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                                       const LV2_Feature* const* features) override;

    // The engine's host interface.
    void LogProcessorError(const char* message) override;
    void bgWriteQueuedLog() override { DrainAudioLog(); }
    void OnAudioLogPending() override { engine_.AskToWriteLog(); }
    void OnProcessorStateChanged(ProcessorState) override {}
    void OnProcessorRecordingComplete(const char*) override {}
    void OnFgLoopJsonChanged(const char* loopJson) override;
    std::string bgGetLoopJson(const std::string& path) override;
    void bgSaveLoopJson(const std::string& path, const std::string& loopJson) override;

    // [background] The per-file loop settings in the host (PlayerLoopMetadata.cpp):
    // read (empty when there are none or the host keeps none), stored (or
    // deleted when the text is empty or holds only defaults), deleted. Reading
    // malformed text to compare it throws the reader's error.
    std::string bgGetLoopJsonMetadata(const std::string& path);
    void bgSetLoopJsonMetadata(const std::string& path, const std::string& loopJson);
    void bgDeleteLoopJsonMetadata(const std::string& path);

    // [audio] Moves playback to `seconds` (clamped to the file; a value that
    // is not finite is ignored); a playing file keeps playing.
    void Seek(float seconds);

    // The loop settings text a file without settings of its own plays with.
    const std::string& DefaultLoopJson() const { return defaultLoopJson_; }

    // [audio] The file engine, read-only: benchmarks pace their blocks by its queue.
    const Lv2AudioFileProcessor& Engine() const { return engine_; }

private:
    // A gain that follows its target along a straight line of kInputRampSeconds.
    struct InputRamp
    {
        float sampleRate = 48000;
        float current = 0;
        float target = 0;
        float increment = 0;
        std::uint64_t remaining = 0;

        void To(float value);
        void Jump(float value);
        float Step()
        {
            if (remaining > 0)
            {
                current += increment;
                if (--remaining == 0)
                    current = target;
            }
            return current;
        }
    };

    struct Urids
    {
        LV2_URID audioFile;
        LV2_URID seek;
        LV2_URID loop;
        LV2_URID atomPath;
        LV2_URID atomString;
        LV2_URID atomFloat;
        LV2_URID atomDouble;
    };

    // The audio file's state key.
    recording::FileKey AudioFileKey() const;

    // [audio] Steps of a block.
    void HandleCueRequests();
    // Cues the file paused at the pending seek position (with the restored
    // loop settings after a restore).
    void Cue();
    void HandleButtons();
    void UpdateInputGains(bool atOnce);
    void UpdateFileVolume(bool atOnce);
    void MixInput(uint32_t frames);
    void WriteOutputControls(uint32_t frames);
    bool SetLoopText(const char* text, std::size_t length);

    Urids urids_{};
    Lv2AudioFileProcessor engine_;
    const ext::FileMetadata* fileMetadata_ = nullptr;

    std::string filePath_;
    PublishedPath savedPath_;  // filePath_, for a state save beside run
    std::string loopJson_;
    std::string defaultLoopJson_;
    bool publishLoop_ = true;
    // Raised by a new file or a restore, taken by the next block.
    std::atomic<bool> cueRequest_{false};
    // Raised by a #loop patch:Set: the engine stores and applies the text.
    std::atomic<bool> loopChanged_{false};
    // Raised by a restore: the cue carries the restored loop text, so hosts
    // without per-file metadata keep it.
    std::atomic<bool> cueWithLoop_{false};
    // The loop text is the one the engine reported in effect for the file (a
    // new file, a restore or a #loop change clears this): the next activation
    // cues the file with it.
    bool loopReported_ = false;
    std::uint64_t pendingSeekFrame_ = 0;
    bool activated_ = false;
    // The first block after activation reads the controls (hosts may connect
    // them after activating) and applies them without ramps.
    bool controlsPending_ = true;

    InputRamp leftGain_;
    InputRamp rightGain_;
};

}  // namespace vorn
