// The neural amp modeller: a trained amplifier model on a mono guitar signal,
// with, in this order, a noise gate, an input gain with a peak meter, a tone
// stack, the model's calibration gains around the model, and an output gain.
//
// Models load on the host's worker thread (OnWork) and reach the audio thread
// by pointer in the worker's reply; the model they replace goes back to the
// worker to be deleted. Activation, and hosts without a worker, load
// synchronously. A model whose output turns non-finite is silenced and reset,
// so the host never receives NaN or infinity.
//
// Threads: instantiation (constructor, Activate, Deactivate, destructor), the
// audio thread (ConnectPort, Run and all it calls, OnWorkResponse) and the
// host's worker thread (OnWork, which touches nothing of the instance but its
// constant settings and the log).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/BaxandallToneStack.h"
#include "dsp/Crossfade.h"
#include "dsp/LinearRamp.h"
#include "dsp/ResponseSchedule.h"
#include "dsp/ToneStackFilter.h"
#include "framework/FrequencyResponseWriter.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "framework/PublishedPath.h"
#include "plugins/neural/NamBackgroundProcessor.h"
#include "plugins/neural/NamCalibration.h"
#include "plugins/neural/NamNoiseGate.h"
#include "plugins/neural/NamOutputPorts.h"
#include "plugins/neural/NeuralAmpModeler.ports.h"
#include "plugins/neural/NeuralAudioDsp.h"
#include "ports/NeuralAmpModelerPorts.h"

namespace vorn {

class NeuralAmpModeler : public plexa::lv2_plugin::Lv2PluginWithState,
                         public nam_impl::NamBackgroundProcessorListener,
                         private nam_plugin::NeuralAmpModelerPorts
{
public:
    static constexpr const char* URI = nam_ports::kPlugin.uri;

    // Tone-stack types (control port tone_stack).
    static constexpr int kPassiveOne = 0;
    static constexpr int kPassiveTwo = 1;
    static constexpr int kBaxandall = 2;
    static constexpr int kNoToneStack = 3;

    // Gate lamp values: the first sample of the last lamp period was muted,
    // passed, or the gate is off.
    static constexpr float kLampMuting = 1.0f;
    static constexpr float kLampPassing = -0.01f;
    static constexpr float kLampOff = 0.0f;

    // Frame size without a maximum block length from the host.
    static constexpr std::uint32_t kDefaultFrameSize = 2048;
    // Background processing delays by a frame of the host's nominal block
    // length (else its maximum, else the default), but by no fewer samples
    // than this (the thread would be woken too often).
    static constexpr std::uint32_t kSmallestBackgroundFrame = 64;

    // Where the model runs (port "buffer" chooses): on the audio thread; on the
    // plug-in's own thread but with no model to run there; handed to that
    // thread, its first frame still being gathered; running there.
    enum BackgroundState : std::int32_t
    {
        kForeground = 0,
        kBackgroundWithoutModel = 1,
        kBackgroundStarting = 2,
        kBackgroundRunning = 3,
    };

    // The tone stack's response display: 64 points from 30 Hz to just below
    // 22050 Hz; the level range depends on the stack.
    static constexpr ResponseDisplay kPassiveDisplay{30.0f, 20000.0f, 5.0f, -30.0f};
    static constexpr ResponseDisplay kBaxandallDisplay{30.0f, 20000.0f, 20.0f, -20.0f};

    // Where a saved model path inside the bundle is looked up by the host's file browser.
    static constexpr const char* kBundleResourceFolder = "impulseFiles/reverb";

    // The URIDs the plug-in uses, mapped at instantiation.
    struct Urids
    {
        LV2_URID modelFile;
        LV2_URID modelSize;
        LV2_URID frequencyResponse;
        LV2_URID atom_Path;
        LV2_URID atom_String;
        LV2_URID atom_Object;
        LV2_URID patch;
        LV2_URID patch_Get;
        LV2_URID patch_Set;
        LV2_URID patch_property;
        LV2_URID patch_value;
        LV2_URID atom_URID;
        LV2_URID atom_Float;
        LV2_URID atom_Int;
        LV2_URID units_frame;
        LV2_URID modelMetadata;

        void Initialize(NeuralAmpModeler& plugin);
    };

    // [instantiation] Loads no model and starts no thread.
    NeuralAmpModeler(double rate, const char* bundlePath, const LV2_Feature* const* features);
    ~NeuralAmpModeler() override;

    void ConnectPort(uint32_t port, void* data) override;
    // [instantiation] Prepares the buffers for the host's maximum block and
    // loads the model path synchronously.
    void Activate() override;
    void Run(uint32_t n) override;
    void Deactivate() override;

    void OnPatchSet(LV2_URID property, const LV2_Atom* value) override;
    void OnPatchGet(LV2_URID property) override;

    // [state] The model path, in the host's portable form. Restoring a path of
    // the wrong type changes nothing (LV2_STATE_ERR_BAD_TYPE); a path refused
    // by its checks is logged and changes nothing either.
    LV2_State_Status OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                                    const LV2_Feature* const* features) override;
    LV2_State_Status OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                                       const LV2_Feature* const* features) override;

    // [audio] The tone stack's linear magnitude at `frequency` (0 without a stack).
    float CalculateFrequencyResponse(float frequency) const;
    // [audio] Computes the response curve and sends it.
    void WriteFrequencyResponse();

    // [worker] Load requests, free requests and reports.
    LV2_Worker_Status OnWork(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                             const void* data) override;
    // [audio] A load reply: the new model replaces the current one.
    LV2_Worker_Status OnWorkResponse(uint32_t size, const void* data) override;

    // ---- model loading ----------------------------------------------------------
    // [audio, or the state thread before activation] Asks for the model at `path`
    // (empty: none) at the given size: recorded, echoed, and loaded on the worker
    // (or at once without one; at activation when not active). A path longer
    // than nam_ports::kMaxPathBytes is refused as a failed load.
    void RequestLoad(std::string_view path, float modelSize);
    void RequestLoad(const char* path, float modelSize) { RequestLoad(std::string_view(path), modelSize); }
    // [loading thread] Loads synchronously and applies the result; false (with
    // no model left) when the load failed.
    bool LoadModel(const std::string& path, float modelSize);
    // [loading thread] The model for `path` (empty path: none); throws on failure.
    std::unique_ptr<NeuralAudioDsp> GetNAM(const std::string& path, float modelSize);
    // [audio] Takes over the current model's (or no model's) metadata, ports and
    // calibration; in background mode hands it on to the background thread.
    void SetModel();

    // [audio] The background thread's replies (NamBackgroundProcessorListener).
    void onStopBackgroundProcessingReply(NeuralAudioDsp* model) override;
    void onBackgroundProcessingComplete() override;
    void onSamplesOut(unsigned long, float*, unsigned long) override {}

    // [any] Samples of latency background processing adds: its frame.
    std::uint32_t BackgroundLatency() const { return backgroundFrame_; }
    // [audio] Blocks in which background output was not ready in time (the
    // model stage passed its input instead), since instantiation.
    std::uint64_t LateBlocks() const { return lateBlocks_; }

    // Process-wide bound on concurrent worker loads: clamp(hardware threads / 4, 1, 4).
    static int ModelLoadConcurrency();

private:
    void ProcessBlock(int n);
    void ApplyControlChanges(size_t n);
    void GateBlock(float* buffer, size_t n);
    void InputGainAndMeter(float* buffer, size_t n);
    float* ToneStackBlock(float* buffer, size_t n);
    void OutputGain(float* output, size_t n);
    void ProcessNam(float* in, float* out, size_t n);
    void UpdateToneStack();
    void UpdateNoiseGateParams();
    void UpdateCalibrationFactors();
    void HandleBufferChange();
    // [audio] Hands the current model to the background thread (state 2), or
    // keeps it here when the thread does not run (state 0).
    void HandOverModel();
    // [audio] The model stage on the background thread: the output one frame
    // late, never waited for.
    void ProcessBackground(float* in, float* out, size_t n);
    // [audio] Asks the thread for the model back (switched off) after this block.
    void StopBackground();
    void _PrepareBuffers(size_t frames);
    void _PrepareIOPointers(size_t channels);
    void SendModelMetadataNotification();
    void WriteOutputPorts();

    // Non-finite signals: silence for the block, and the state they passed through cleared.
    void SilentBlock(size_t n);
    void ReportModelOutputNotFinite();

    // Messages to the worker; a free request the worker refuses is kept and
    // sent again at the next block.
    bool ScheduleWork(const void* message, uint32_t size);
    void FreeOnWorker(std::unique_ptr<NeuralAudioDsp> model);
    void RetryFrees();
    // An error found on the audio thread: logged by the worker when there is
    // one (the host's log is not real-time safe), else at once.
    void ReportError(std::string_view text);
    void ReportLoadFailure(std::string_view path);

    Urids urids_{};

    // Controls, each built from its port's entry in the table.
    plexa::lv2_plugin::RangedInputPort inputGain_{nam_ports::kPorts[kInputGain]};
    plexa::lv2_plugin::RangedInputPort modelSize_{nam_ports::kPorts[kModelSize]};
    plexa::lv2_plugin::RangedInputPort outputGain_{nam_ports::kPorts[kOutputGain]};
    plexa::lv2_plugin::RangedInputPort gateThreshold_{nam_ports::kPorts[kGateThreshold]};
    plexa::lv2_plugin::RangedInputPort buffer_{nam_ports::kPorts[kBuffer]};
    plexa::lv2_plugin::RangedInputPort toneStackType_{nam_ports::kPorts[kToneStack]};
    plexa::lv2_plugin::RangedInputPort bass_{nam_ports::kPorts[kBass]};
    plexa::lv2_plugin::RangedInputPort mid_{nam_ports::kPorts[kMid]};
    plexa::lv2_plugin::RangedInputPort treble_{nam_ports::kPorts[kTreble]};
    plexa::lv2_plugin::RangedInputPort calibrateInput_{nam_ports::kPorts[kCalibrateInput]};
    plexa::lv2_plugin::RangedInputPort calibrationLevel_{nam_ports::kPorts[kCalibrationLevel]};
    plexa::lv2_plugin::RangedInputPort outputMode_{nam_ports::kPorts[kOutputMode]};
    plexa::lv2_plugin::RangedInputPort uiState_{nam_ports::kPorts[kUiState]};
    nam_impl::CachedOutputPort level_{nam_ports::kPorts[kLevel]};
    nam_impl::CachedOutputPort gateLamp_{nam_ports::kPorts[kGate]};
    nam_impl::CachedOutputPort modelType_{nam_ports::kPorts[kModelType]};
    nam_impl::CachedOutputPort loadedSize_{nam_ports::kPorts[kLoadedSize]};
    bool bufferOn_ = false;

    const float* in_ = nullptr;
    float* out_ = nullptr;
    LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;

    // Sample-rate dependent periods: all one fifteenth of a second.
    std::uint32_t meterPeriod_;
    std::uint32_t meterCounter_ = 0;
    float inputPeak_ = 0.0f;
    std::int32_t lampPeriod_;
    std::int32_t lampCounter_ = 0;
    float lampValue_ = kLampOff;
    std::uint64_t holdOffLength_;
    std::uint64_t modelSizeHoldOff_ = 0;

    std::uint32_t frameSize_ = 64;
    bool activated_ = false;
    std::uint8_t generation_ = 0;  // raised by each activation
    bool echoPath_ = true;
    bool metadataChanged_ = false;
    bool loadPending_ = false;
    bool loadInFlight_ = false;
    // [audio] Raised by every load request and by deactivation; [worker] a
    // load whose ticket is no longer its low byte is abandoned.
    std::atomic<std::uint32_t> loadsAsked_{0};
    bool refusedThisRun_ = false;

    // Tone stacks.
    int toneStackTypeIndex_ = kNoToneStack;
    QmNumerics::ToneStackFilter toneStack_;
    // A change of circuit crossfades from the stack as it was.
    bool toneStackSet_ = false;
    int oldToneStackType_ = kNoToneStack;
    QmNumerics::ToneStackFilter oldPassive_;
    QmNumerics::BaxandallToneStack oldBaxandall_;
    Crossfade toneTypeFade_;
    QmNumerics::BaxandallToneStack baxandall_;

    // Gate: the trigger runs; the gain block is prepared but takes no part.
    bool gateEnabled_ = false;
    bool gateRunning_ = false;  // a block has run since activation
    dsp::noise_gate::Trigger gate_;
    dsp::noise_gate::Gain gateGain_;
    // A gate switched off while it mutes keeps running at its old threshold
    // while its gains fade to 1, so the signal comes back without a click.
    Crossfade gateOffFade_;

    // Processing buffers (one channel).
    std::vector<std::vector<float>> inputBuffers_;
    std::vector<std::vector<float>> outputBuffers_;
    std::vector<float*> inputPointers_;
    std::vector<float*> outputPointers_;
    std::vector<float> toneStackOutput_;

    // The model and what came with it.
    std::unique_ptr<NeuralAudioDsp> model_;
    bool modelFailureReported_ = false;
    nam_impl::NamCalibrationSettings calibration_;
    float inputCalibrationGain_ = 0.0f;
    float outputCalibrationGain_ = 0.0f;
    float inputGainLinear_ = 1.0f;
    float outputGainLinear_ = 1.0f;
    // The gains glide to a new setting; before the first setting their
    // target is this impossible gain.
    static constexpr float kUnsetGain = -1.0f;
    LinearRamp inputGainRamp_;
    LinearRamp outputGainRamp_;
    static void RampTo(LinearRamp& ramp, float gain);

    struct ModelMetadata
    {
        std::int32_t flags = 0;
        float loudness = 0.0f;
        float gain = 0.0f;
        float inputLevel = 0.0f;
        float outputLevel = 0.0f;
        bool slimmable = false;
        float weight = 0.0f;
        std::int32_t type = 0;
    } metadata_;

    // The response curve: sent a fifteenth of a second after a tone-stack change
    // (later changes within that wait do not restart it), and at once when asked for.
    FrequencyResponseWriter response_{uris::kNamFrequencyResponse};
    ResponseSchedule responseSchedule_{ResponseSchedule::Policy::Throttled};

    // Background processing.
    std::int32_t backgroundState_ = kForeground;
    std::uint32_t backgroundFrame_ = kSmallestBackgroundFrame;
    std::uint32_t startingCount_ = 0;  // samples of the first frame sent (state 2)
    bool closingBackground_ = false;
    bool awaitingStopReply_ = false;
    bool stopAfterBlock_ = false;  // switched off: the stop goes out after this block
    std::uint64_t lateBlocks_ = 0;
    bool backgroundFailureReported_ = false;
    nam_impl::NamBackgroundProcessor background_{this, static_cast<int>(sampleRate)};

    std::string modelPath_;    // capacity reserved: a path of up to 1024 bytes is stored without allocating
    PublishedPath savedPath_;  // modelPath_, for a state save beside run
    float requestedModelSize_ = -1.0f;

    // Models waiting for the worker to take them (it refused the free request).
    static constexpr int kRetiredSlots = 4;
    NeuralAudioDsp* retired_[kRetiredSlots] = {};
};

}  // namespace vorn
