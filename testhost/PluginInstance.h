// One plug-in instance in the test host: the features it gets, its port
// buffers, its worker, the patch messages queued for its next block and the
// notifications it wrote, and state save and restore through lilv.
//
// The options reproduce what real hosts do (see README.md): features may be
// left out one by one, a feature list may carry a NULL-URI entry and an unmap
// entry with NULL data, buffers may be shared in place, ports may be connected
// after activate, atom ports may stay unconnected.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testhost/AtomJson.h"
#include "testhost/Host.h"
#include "testhost/Worker.h"

namespace vorn::host {

struct InstanceOptions
{
    double sampleRate = 48000;
    std::uint32_t maxBlock = 4096;       // bufsz:maxBlockLength, and the size of every audio buffer
    std::uint32_t minBlock = 0;          // bufsz:minBlockLength
    std::int32_t nominalBlock = 256;     // bufsz:nominalBlockLength; < 0 leaves it out
    std::uint32_t sequenceSize = 32768;  // bufsz:sequenceSize
    bool giveOptions = true;             // the options feature at all
    bool giveMinMax = true;              // min and max block length among the options
    bool giveSequenceSize = true;
    bool boundedBlockLength = true;  // bufsz:boundedBlockLength feature
    bool giveLog = true;
    bool giveUnmap = true;
    bool unmapNullData = false;  // an unmap entry whose data is NULL (lv2file)
    bool nullUriEntry = false;   // a feature entry with a NULL URI (lv2file)
    // lv2file: for a plug-in whose Turtle lists work:schedule, an entry that was
    // never filled in where the worker would be (URI and data point at nothing readable).
    bool garbageWorkerEntry = false;
    bool fileBrowser = true;
    bool fileMetadata = true;
    bool testClock = false;  // the test-clock feature (test builds of the plug-ins)
    WorkerMode worker = WorkerMode::Threaded;
    std::uint32_t refuseRequests = 0;  // the worker refuses the first N requests, then works as `worker` says
    std::uint32_t refuseReplies = 0;   // the host refuses the first N replies of the plug-in's work
    bool inPlace = false;              // audio output k shares the buffer of audio input k
    bool connectAfterActivate = false;
    bool atomPortsUnconnected = false;     // never connect atom ports (GStreamer)
    std::uint32_t controlCapacity = 8192;  // bytes of the patch-message input buffer
    std::uint32_t notifyCapacity = 0;      // bytes of the notify buffer; 0: rsz:minimumSize, else sequenceSize
    bool advanceClock = true;              // the test clock moves by each block's duration
    // Every output (audio over the block's frames, control outputs) is NaN
    // before each run, so a block the plug-in did not write shows as lost
    // output (FiniteCheck.h). In-place outputs are the inputs and stay as they are.
    bool nanFill = true;
    // Counts the voluntary context switches of the calling thread inside each
    // run and times it (RunStatistics): for a host paced in real time.
    bool countRunWaits = false;
};

// What run cost the audio thread, counted when InstanceOptions::countRunWaits.
struct RunStatistics
{
    std::uint64_t runs = 0;
    std::uint64_t voluntarySwitches = 0;  // the thread slept inside run (a lock, a wait, blocking I/O)
    std::uint64_t runsWithSwitches = 0;
    std::uint64_t longestNs = 0;
    std::uint64_t runsOver = 0;  // runs longer than `periodNs`
    std::uint64_t periodNs = 0;  // set by the caller
};

// How map-path and free-path behave for PluginInstance::SaveRaw and RestoreRaw:
// paths kept as they are, or a host that answers null, or one that offers no
// free-path (its strings are then the plug-in's to release with free).
struct StatePathMapping
{
    bool answersNull = false;
    bool freePath = true;
};

enum class PortType
{
    Audio,
    Control,
    Atom,
    CV,
    Other
};

struct PortInfo
{
    std::uint32_t index;
    std::string symbol;
    std::string name;
    PortType type;
    bool input;
    bool optional;  // lv2:connectionOptional
    float minimum = NAN, defaultValue = NAN, maximum = NAN;
    std::uint32_t minimumSize = 0;
};

// A value for patch:Set.
struct PatchValue
{
    enum class Type
    {
        Path,
        String,
        Uri,
        Urid,
        Float,
        Double,
        Int,
        Long,
        Bool,
        FloatVector,
        Raw
    } type;
    std::string text;  // Raw: the body bytes
    double number = 0;
    std::vector<float> floats;
    std::string atomType;  // Raw: the atom type URI ("" sends type 0)

    static PatchValue Path(std::string s) { return {Type::Path, std::move(s), 0, {}, {}}; }
    static PatchValue String(std::string s) { return {Type::String, std::move(s), 0, {}, {}}; }
    static PatchValue Uri(std::string s) { return {Type::Uri, std::move(s), 0, {}, {}}; }
    static PatchValue Urid(std::string s) { return {Type::Urid, std::move(s), 0, {}, {}}; }
    static PatchValue Float(float v) { return {Type::Float, {}, v, {}, {}}; }
    static PatchValue Double(double v) { return {Type::Double, {}, v, {}, {}}; }
    static PatchValue Int(std::int32_t v) { return {Type::Int, {}, static_cast<double>(v), {}, {}}; }
    static PatchValue Long(std::int64_t v) { return {Type::Long, {}, static_cast<double>(v), {}, {}}; }
    static PatchValue Bool(bool v) { return {Type::Bool, {}, v ? 1.0 : 0.0, {}, {}}; }
    static PatchValue Vector(std::vector<float> v) { return {Type::FloatVector, {}, 0, std::move(v), {}}; }
    // Any atom, as bad input: the type and the body exactly as given (no NUL
    // added, any size including 0), padded to 8 bytes like every atom.
    static PatchValue Raw(std::string atomTypeUri, std::string_view body)
    {
        return {Type::Raw, std::string(body), 0, {}, std::move(atomTypeUri)};
    }
};

class PluginInstance
{
public:
    // Throws std::runtime_error when the plug-in is not in the host's bundles
    // or refuses to instantiate.
    PluginInstance(Host& host, const std::string& uri, InstanceOptions options = {});
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    const std::string& Uri() const { return uri_; }
    const InstanceOptions& Options() const { return options_; }
    const std::vector<PortInfo>& Ports() const { return ports_; }
    std::optional<std::uint32_t> PortIndex(const std::string& symbol) const;
    LV2_Handle Handle() const;

    // Audio ports in port order; `Audio...Count` counts every audio port,
    // connected or not.
    std::uint32_t AudioInputCount() const { return static_cast<std::uint32_t>(audioIn_.size()); }
    std::uint32_t AudioOutputCount() const { return static_cast<std::uint32_t>(audioOut_.size()); }
    const PortInfo& AudioInputPort(std::uint32_t k) const { return ports_[audioIn_[k]]; }
    const PortInfo& AudioOutputPort(std::uint32_t k) const { return ports_[audioOut_[k]]; }
    // Leaves an optional audio port unconnected (before activation).
    void DisconnectAudio(std::uint32_t portIndex);
    bool AudioConnected(std::uint32_t portIndex) const;
    // Buffers of maxBlock floats; null for an unconnected port.
    float* AudioIn(std::uint32_t k);
    const float* AudioOut(std::uint32_t k) const;

    // Connects a port index directly, described or not (for tests of bad hosts).
    void ConnectPortRaw(std::uint32_t index, void* data);

    // Controls by symbol: inputs are read by the plug-in at its next run;
    // outputs hold what it wrote.
    void SetControl(const std::string& symbol, float value);
    float Control(const std::string& symbol) const;

    void Activate();
    void Deactivate();
    bool Active() const { return active_; }

    // Queues a patch message for the next block (event time `frame`). An empty
    // property in PatchGet asks for every property.
    void PatchSet(const std::string& property, const PatchValue& value, std::int64_t frame = 0);
    void PatchGet(const std::string& property = "", std::int64_t frame = 0);

    // Runs one block of n frames on the current thread, which counts as the
    // audio thread for the real-time check: run, then the worker's responses.
    // Throws std::runtime_error when the queued patch messages do not fit the
    // control buffer (InstanceOptions::controlCapacity).
    void Run(std::uint32_t frames);
    std::uint64_t BlocksRun() const { return blocks_; }
    RunStatistics& RunStats() { return runStats_; }
    // Blocks after which an output held a NaN or an infinity (FiniteCheck.h).
    std::uint64_t NonFiniteBlocks() const { return nonFiniteBlocks_; }

    Worker& GetWorker() { return *worker_; }

    const std::vector<Notification>& Notifications() const { return notifications_; }
    void ClearNotifications() { notifications_.clear(); }
    // The last patch:Set this instance sent for a property.
    std::optional<Notification> LastSet(const std::string& property) const;

    // State through lilv, as hosts save presets and sessions: with a folder, the
    // state is also written there (state.ttl, manifest.ttl and any files). A
    // label (rdfs:label) makes the folder a preset that hosts list and load by
    // name when it lies on LV2_PATH.
    StatePtr SaveState(const std::string& folder = "", const std::string& label = "");
    void RestoreState(const LilvState* state);

    // State through the plug-in's state interface directly, property by property
    // as its store function hands them: for tests that give a restore what no
    // saved state holds (cut values, wrong types, huge strings). Paths are
    // mapped as they are (absolute). Throws when the plug-in has no state.
    struct RawProperty
    {
        std::string key;   // URI
        std::string type;  // URI of the atom type
        std::vector<char> bytes;
        std::uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    };
    using RawPathMapping = StatePathMapping;
    std::vector<RawProperty> SaveRaw(RawPathMapping mapping = {});
    LV2_State_Status RestoreRaw(const std::vector<RawProperty>& properties, RawPathMapping mapping = {});

private:
    void BuildFeatures();
    bool ListsWorker() const;  // the Turtle lists work:schedule
    void ConnectAll();
    void WriteControlSequence();
    void FillOutputsWithNaN(std::uint32_t frames);
    // lilv's run, counted into runStats_.
    void CountedRun(std::uint32_t frames);
    void CheckOutputsFinite(std::uint32_t frames);
    static const void* GetPortValue(const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type);
    static void SetPortValue(const char* symbol, void* user, const void* value, std::uint32_t size, std::uint32_t type);

    struct Pending
    {
        std::int64_t frame;
        bool get;
        std::string property;
        PatchValue value;
    };

    Host& host_;
    std::string uri_;
    InstanceOptions options_;
    const LilvPlugin* plugin_;
    LilvInstance* instance_ = nullptr;
    std::unique_ptr<Worker> worker_;

    // Features.
    std::vector<LV2_Options_Option> optionList_;
    std::int32_t optionValues_[4];
    LV2_URID_Unmap nullUnmap_{};
    std::vector<LV2_Feature> featureStore_;
    std::vector<const LV2_Feature*> features_;

    std::vector<PortInfo> ports_;
    std::vector<std::uint32_t> audioIn_, audioOut_;
    std::vector<bool> connected_;
    std::vector<std::vector<float>> audioBuffers_;         // per port index (empty for non-audio)
    std::vector<float*> audioPointers_;                    // per port index: the buffer connected (in place: shared)
    std::vector<float> controls_;                          // per port index
    std::vector<std::vector<std::uint64_t>> atomBuffers_;  // per port index, 8-byte aligned
    std::vector<std::uint32_t> atomCapacity_;

    LV2_Atom_Forge forge_;
    std::vector<Pending> pending_;
    std::vector<Notification> notifications_;
    std::uint64_t blocks_ = 0;
    std::uint64_t nonFiniteBlocks_ = 0;
    RunStatistics runStats_;
    bool active_ = false;
    bool portsConnected_ = false;
    std::uint32_t atomFloat_;
};

}  // namespace vorn::host
