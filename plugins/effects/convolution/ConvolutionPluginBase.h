// The shared body of the three convolution plug-ins (mono and stereo reverb,
// three-slot cabinet loader): controls polled into gain ramps and load
// options, impulse loading on the host's worker (LoadWorker) with the running
// engine faded out first and the new one faded in, the impulse files as patch
// properties and saved state, the bundle's impulse folders published to the
// host's file browser.
//
// A plug-in class passes its type, its log name, its port table and the role
// of each port (ConvolutionRole, in port order); everything else is here.
//
// Threads: construction, state save and restore [instantiation]/[state]
// (never during Run); ConnectPort, Activate, Run and the patch handlers
// [audio]; the LoadWorker's OnWork and OnCleanup [worker].
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "convolution/ConvolutionReverb.h"
#include "framework/Lv2Plugin.h"
#include "framework/Ports.h"
#include "framework/PublishedPath.h"
#include "framework/WorkerAction.h"
#include "framework/portgen/PortTable.h"
#include "plugins/effects/convolution/ConvolutionRole.h"
#include "plugins/effects/convolution/ImpulseShaping.h"

namespace vorn {

struct ConvolutionPluginInfo
{
    ConvolutionPluginType type;
    const char* logName;  // e.g. "VorN Convolution Reverb", in warnings about the file browser
    std::span<const portgen::Port> ports;
    std::span<const ConvolutionRole> roles;  // one per port, in port order
};

class VornConvolutionReverbBase : public plexa::lv2_plugin::Lv2PluginWithState
{
public:
    // Bundle folders of the impulse files and their names in the file browser.
    static constexpr const char* kReverbFolder = "impulseFiles/reverb";
    static constexpr const char* kReverbBrowserFolder = "ReverbImpulseFiles";
    static constexpr const char* kCabFolder = "impulseFiles/CabIR";
    static constexpr const char* kCabBrowserFolder = "CabIR";
    // The reverbs' impulse until the user picks one.
    static constexpr const char* kDefaultReverbFile = "Genesis 6 Studio Live Room.wav";
    static constexpr std::size_t kMaxFileName = kMaxImpulseFileName;
    static constexpr std::size_t kNameBuffer = kImpulseNameBuffer;
    static constexpr float kSilenceDb = -40.0f;  // levels at or below it mute

    // [instantiation] Throws std::logic_error "Invalid plugin type." for a type
    // other than the three, and what the framework base throws.
    VornConvolutionReverbBase(double sampleRate, const char* bundlePath, const LV2_Feature* const* features,
                              const ConvolutionPluginInfo& info);
    ~VornConvolutionReverbBase() override;

    void ConnectPort(uint32_t port, void* data) override;
    // The next Run polls every control as new, reloads the impulse when a file
    // is named and echoes the file names.
    void Activate() override;
    void Run(uint32_t sampleCount) override;
    // Engines run on until replaced or destroyed with the instance.
    void Deactivate() override {}

    LV2_State_Status OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t flags,
                                       const LV2_Feature* const* features) override;
    LV2_State_Status OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                                    const LV2_Feature* const* features) override;
    // Only atom:Path and atom:String values of this type's own keys count.
    void OnPatchSet(LV2_URID property, const LV2_Atom* value) override;
    // A key of this type is answered at the end of the block; others are ignored.
    void OnPatchGet(LV2_URID property) override;
    void OnPatchGetAll() override {}

    // What the load-state output shows.
    float LoadState() const { return loadState_; }
    ConvolutionPluginType Type() const { return type_; }
    bool IsReverb() const { return type_ != kCabIr; }
    // Whether the host runs in real time: the engines' wait for late output is then bounded tightly.
    bool LiveHost() const { return liveHost_; }

    // Impulse loading on the host's worker. Request hands the running engine
    // to the worker (destroyed there); OnWork builds the new one from a
    // snapshot of the names, levels and options; OnResponse installs it;
    // the clean-up exchange frees an engine built but not installed and then
    // settles the state.
    class LoadWorker : public plexa::lv2_plugin::Lv2Plugin::WorkerActionWithCleanup
    {
    public:
        enum State : int
        {
            Idle = 0,
            Ready = 1,
            Error = 2,
            Requested = 3,
            Responded = 5,
        };

        explicit LoadWorker(VornConvolutionReverbBase* owner);

        // [instantiation] Rate, engine block size and hold-off between requests.
        void Initialize(double rate, int32_t nominalBlock, int32_t maxBlock);

        // [audio]/[state] File `slot` (0..2): true when the stored name changed.
        // Longer names are the caller's to refuse.
        bool SetFileName(int slot, const char* name, std::size_t length);
        const char* FileName(int slot) const { return names_[slot].data(); }
        // [any] File `slot` read whole, for a state save beside run.
        std::string SavedFileName(int slot) const { return published_[static_cast<std::size_t>(slot)].Read(); }
        // [audio] Level (linear) of file `slot`; a change reloads.
        void SetMix(int slot, float level);
        float Mix(int slot) const { return levels_[slot]; }
        void SetMixOptions(const MixOptions& options);
        void ForceOptionsChanged() { optionsChanged_ = true; }
        // A reload is due: a name or level changed, or options changed while a file is named.
        bool Changed() const;
        bool InFlight() const { return state_ == Requested || state_ == Responded; }
        State GetState() const { return state_; }
        void SetState(State state);

        // [audio] Starts a load; returns false (state Error, engine given back)
        // when the host refused to schedule it.
        bool Request();

        void OnWork() override;
        void OnResponse() override;
        void OnCleanup() override;
        void OnCleanupComplete() override;
        void OnCleanupRefused() override;

        long holdOffSamples = 0;
        long holdOffCountdown = 0;

    private:
        bool AnyName() const;
        std::shared_ptr<QmNumerics::ConvolutionReverb> Build();

        VornConvolutionReverbBase* owner_;
        double sampleRate_ = 0;
        std::size_t maxBuffer_ = 256;
        std::array<std::array<char, kNameBuffer>, 3> names_{};
        std::array<PublishedPath, 3> published_;  // names_, as they change
        std::array<float, 3> levels_{1.0f, 0.0f, 0.0f};
        bool fileChanged_ = false;
        bool optionsChanged_ = true;
        MixOptions pending_;
        State state_ = Idle;
        // The request's snapshot, read by OnWork only.
        std::array<std::array<char, kNameBuffer>, 3> requestNames_{};
        std::array<float, 3> requestLevels_{};
        MixOptions requestOptions_;
        bool error_ = false;
        std::string errorText_;
        std::shared_ptr<QmNumerics::ConvolutionReverb> newEngine_;
        std::shared_ptr<QmNumerics::ConvolutionReverb> oldEngine_;
    };

private:
    friend class LoadWorker;
    static constexpr std::size_t kRoles = static_cast<std::size_t>(ConvolutionRole::Notify) + 1;

    void UpdateControls();
    bool SetFileName(int slot, const char* name, std::size_t length);
    void NotifyProperties();
    void WriteLoadState();
    void FlagOwnKeys();
    int SlotOfKey(LV2_URID key) const;
    LV2_URID KeyOfSlot(int slot) const;
    void PublishResourceFiles(const LV2_Feature* const* features);
    void SetDefaultFile(const LV2_Feature* const* features);
    std::string MapImpulsePath(const LV2_Feature* const* features, const std::string& path);
    void SaveFilename(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features,
                      LV2_URID key, const char* path);
    plexa::lv2_plugin::RangedInputPort& ControlOf(ConvolutionRole role)
    {
        return controls_[static_cast<std::size_t>(role)];
    }
    float* PortOf(ConvolutionRole role) const { return ports_[static_cast<std::size_t>(role)]; }
    void ProcessAudio(uint32_t frames);

    ConvolutionPluginType type_;
    const char* logName_;
    std::span<const portgen::Port> table_;
    std::span<const ConvolutionRole> roles_;
    std::array<float*, kRoles> ports_{};
    // Each role's control; unconnected (or missing from the table) it stands
    // for its neutral value.
    std::array<plexa::lv2_plugin::RangedInputPort, kRoles> controls_{};

    LV2_URID reverbKey_;
    std::array<LV2_URID, 3> cabKeys_{};

    std::shared_ptr<QmNumerics::ConvolutionReverb> engine_;
    MixOptions options_;
    bool polled_ = false;  // after Activate, every control counts as changed once
    float dryGain_ = 0, wetGain_ = 0;
    bool enabled_ = true;
    bool fading_ = false;
    float loadState_ = 0;
    bool stateChanged_ = false;
    bool liveHost_ = false;
    std::array<bool, 4> notifyKey_{};  // reverb key, cabinet keys 1..3
    LoadWorker worker_;
};

}  // namespace vorn
