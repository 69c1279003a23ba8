// The LSTM amplifier: a mono guitar signal through, in this order, an input
// trim with a peak meter, a Baxandall tone stack, a light LSTM amplifier model
// (vorn::VornMlModel) whose drive the signal's own envelope raises (sag), a
// 30 Hz high-pass and a master level.
//
// The model is a bundled tone chosen by the tone port (models/tones/model.index
// in the bundle) or a file named by the #modelFile property. Models are built
// and warmed on the host's worker (LoadWorker) and deleted there (DeleteWorker);
// the audio thread swaps them in by pointer behind a 0.2 s fade of the master.
// Activation, and hosts without a worker, load at once.
//
// Threads: instantiation (constructor, Activate, Deactivate, destructor, state
// restore), the audio thread (ConnectPort, Run and all it calls, the workers'
// OnResponse), the host's worker thread (the workers' OnWork, which touch only
// their own members and the log), and state save (any thread, reading the
// model path Run publishes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/BaxandallToneStack.h"
#include "dsp/LowPassFilter.h"
#include "dsp/PathCrossfade.h"
#include "dsp/ResponseSchedule.h"
#include "dsp/chebyshev/ChebyshevI.h"
#include "framework/FrequencyResponseWriter.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "framework/PublishedPath.h"
#include "framework/WorkerAction.h"
#include "plugins/neural/ml/TimedRamp.h"
#include "plugins/neural/ml/VornML.ports.h"
#include "plugins/neural/ml/VornMlModel.h"
#include "ports/VornMLPorts.h"

namespace vorn {

class VornML : public plexa::lv2_plugin::Lv2PluginWithState, private ml_plugin::VornMLPorts
{
public:
    static constexpr const char* URI = ml_ports::kPlugin.uri;

    // Model swaps: the master fades out, the models change, it fades back in.
    static constexpr float kSwapFadeSeconds = 0.2f;
    static constexpr float kControlRampSeconds = 0.1f;
    // Warm-up: the new model hears this many blocks of 64 zeros before it plays.
    static constexpr int kWarmBlocks = 173;
    static constexpr int kWarmBlockSize = 64;
    // The input meter's reading for silence, and its updates per second.
    static constexpr float kMeterFloorDb = -200.0f;
    static constexpr double kMeterUpdatesPerSecond = 10.0;
    // The tone stack's response display.
    static constexpr ResponseDisplay kDisplay{30.0f, 20000.0f, 20.0f, -20.0f};
    // The tone port's value that plays the #modelFile property.
    static constexpr float kModelFileChoice = -1.0f;

    enum class SwapState
    {
        kIdle,
        kPending,  // a new model (or none) waits for the fade-out to end
        kDeleting  // the replaced model is on its way to the worker
    };

    VornML(double rate, const char* bundlePath, const LV2_Feature* const* features);
    ~VornML() override;

    void ConnectPort(uint32_t port, void* data) override;
    // [instantiation] Reads the model list and loads the selected model at once.
    void Activate() override;
    void Run(uint32_t n) override;
    void Deactivate() override { active_ = false; }

    void OnPatchSet(LV2_URID property, const LV2_Atom* value) override;
    void OnPatchGet(LV2_URID property) override;

    // [state] The model path in the host's portable form and a settings version.
    LV2_State_Status OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                                    const LV2_Feature* const* features) override;
    LV2_State_Status OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                                       const LV2_Feature* const* features) override;

    // [audio] The tone stack's linear magnitude at `frequency` (1 when bypassed).
    double CalculateFrequencyResponse(float frequency) const;
    void WriteFrequencyResponse();

    // ---- model selection and loading -------------------------------------------
    // [instantiation] (Re)reads models/tones/model.index into the model list.
    void LoadModelIndex();
    // [audio] Asks for list entry `index` (the last one beyond the end).
    void LegacyLoad(std::size_t index);
    // [audio] Asks for the model at `path` (empty: none).
    void SetModel(std::string_view path);
    // [instantiation] Builds and warms the model at `path`; null for an empty
    // path or when it cannot be loaded (logged).
    VornMlModel* LoadModel(const std::string& path);
    // [worker, instantiation] Runs the model on silence, so it starts settled.
    static void WarmModel(VornMlModel* model);
    // [audio] A finished load: the model (null: none, or failed) takes over.
    void AsyncLoadComplete(const std::string& path, VornMlModel* model);
    // [audio] Hands a replaced model to the worker to be deleted.
    void AsyncDelete(VornMlModel* model);
    void AsyncDeleteComplete();

    const std::vector<std::string>& ModelList() const { return modelList_; }

    class LoadWorker : public WorkerAction
    {
    public:
        explicit LoadWorker(VornML* plugin);
        ~LoadWorker() override;
        void OnWork() override;
        void OnResponse() override;

        VornML* ml;
        std::string requestedPath;  // the newest choice (capacity reserved)
        std::string loadPath;       // what the worker loads (capacity reserved)
        VornMlModel* result = nullptr;
        std::uint32_t generation = 0;  // of the activation that asked
    };

    class DeleteWorker : public WorkerAction
    {
    public:
        explicit DeleteWorker(VornML* plugin) : WorkerAction(plugin), ml(plugin) {}
        ~DeleteWorker() override { delete model; }
        void OnWork() override
        {
            delete model;
            model = nullptr;
        }
        void OnResponse() override { ml->AsyncDeleteComplete(); }

        VornML* ml;
        VornMlModel* model = nullptr;
    };

    // An error found on the audio thread, logged by the worker (the host's log
    // need not be real-time safe); a report while one is on its way is dropped.
    class ReportWorker : public WorkerAction
    {
    public:
        explicit ReportWorker(VornML* plugin) : WorkerAction(plugin) {}
        void OnWork() override { plugin->LogError("%s", text); }
        void OnResponse() override { busy = false; }

        char text[1200] = {};
        bool busy = false;
    };

private:
    // [instantiation, or the first block without a worker] Loads the model the
    // tone port (or the path) selects.
    void SelectModel(float tone);
    void ApplySettings();
    void ApplyLateSettings();
    void ReadControls();
    void SwapStep();
    void RequestLoad();
    void SetGainEnabled(bool enabled);
    void ProcessSamples(const float* in, float* out, uint32_t n);
    // Non-finite input or state: silence for the block and every state cleared.
    void ClearDsp();
    void Report(std::string_view prefix, std::string_view path, std::string_view suffix);

    // Ports.
    float* levelPort_ = nullptr;
    plexa::lv2_plugin::RangedInputPort tone_{ml_ports::kPorts[kTone]};
    plexa::lv2_plugin::RangedInputPort trim_{ml_ports::kPorts[kTrim]};
    plexa::lv2_plugin::RangedInputPort gain_{ml_ports::kPorts[kGain]};
    plexa::lv2_plugin::RangedInputPort master_{ml_ports::kPorts[kMaster]};
    plexa::lv2_plugin::RangedInputPort bass_{ml_ports::kPorts[kBass]};
    plexa::lv2_plugin::RangedInputPort mid_{ml_ports::kPorts[kMid]};
    plexa::lv2_plugin::RangedInputPort treble_{ml_ports::kPorts[kTreble]};
    plexa::lv2_plugin::RangedInputPort outputSag_{ml_ports::kPorts[kOutputSag]};
    plexa::lv2_plugin::RangedInputPort inputSag_{ml_ports::kPorts[kInputSag]};
    plexa::lv2_plugin::RangedInputPort sagFrequency_{ml_ports::kPorts[kSagFrequency]};
    float* gainEnabledPort_ = nullptr;
    const float* in_ = nullptr;
    float* out_ = nullptr;
    LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;

    // URIDs.
    LV2_URID modelFileUrid_;
    LV2_URID versionUrid_;
    LV2_URID responseUrid_;
    LV2_URID atomPath_;
    LV2_URID atomString_;
    LV2_URID atomFloat_;

    // Controls as last applied.
    float lastTone_ = 0.0f;
    float masterGain_ = 1.0f;
    bool toneBypassed_ = true;
    float sagOut_ = 1.0f;  // s_out = 10^(1.5 x output sag)
    float sagIn_ = 1.0f;   // s_in
    TimedRamp sagOutRamp_;
    TimedRamp sagInRamp_;

    TimedRamp trimRamp_;
    TimedRamp gainRamp_;
    TimedRamp masterRamp_;
    bool fadedOut_ = false;  // the master is faded out (or fading) for a swap

    // Meter.
    float peak_ = 0.0f;
    float level_ = 0.0f;
    std::int64_t meterCountdown_ = 0;
    std::int64_t meterPeriod_;

    // Signal chain.
    QmNumerics::BaxandallToneStack toneStack_;
    // A move of bass, middle or treble crossfades from the stack as it was.
    vorn::PathCrossfade<QmNumerics::BaxandallToneStack> toneFade_;
    bool oldToneBypassed_ = true;
    LowPassFilter sagFilter_;
    float envelope_ = 0.0f;
    float gOut_ = 1.0f;
    float gIn_ = 1.0f;
    Iir::ChebyshevI::HighPass<3> highPass_;

    // Models and their swap.
    VornMlModel* model_ = nullptr;
    VornMlModel* pendingModel_ = nullptr;
    SwapState swapState_ = SwapState::kIdle;
    std::vector<std::string> modelList_;
    std::string modelPath_;  // of the model playing or about to (capacity reserved)
    PublishedPath savedPath_;
    bool pathChanged_ = false;
    int version_ = 0;
    int versionBeforeActivation_ = 0;
    std::string requestBeforeActivation_;  // capacity reserved
    bool settingsPending_ = false;
    bool active_ = false;
    bool loadRequested_ = true;
    bool loadInFlight_ = false;
    bool deleteInFlight_ = false;
    bool refusedThisRun_ = false;
    std::uint32_t generation_ = 0;
    float gainEnabled_ = 1.0f;
    LoadWorker loadWorker_{this};
    DeleteWorker deleteWorker_{this};
    ReportWorker reportWorker_{this};

    // Notifications.
    bool echoPath_ = false;
    FrequencyResponseWriter response_{uris::kFrequencyResponseVector};
    ResponseSchedule responseSchedule_{ResponseSchedule::Policy::RestartOnChange};
};

}  // namespace vorn
