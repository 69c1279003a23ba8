// Base class of every plug-in of the library and the library's side of the
// LV2 callbacks. A plug-in derives from Lv2Plugin (or Lv2PluginWithState),
// implements ConnectPort and Run, and overrides the patch, state and worker
// hooks it needs. Threading classes of the callbacks are noted per member:
// [instantiation], [audio], [worker], [state], [any].
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/AudioLog.h"
#include "framework/KeptReplies.h"

namespace vorn::ext {
struct FileBrowser;
}

namespace plexa::lv2_plugin {

class PluginRegistrationBase;

class Lv2Plugin
{
    friend class PluginRegistrationBase;

public:
    static constexpr uint64_t MAGIC_VALUE = 0x566f726e4b697421ull;  // "VornKit!"
    static int logLevel;  // 0 trace, 1 note, 2 warning, 3 error: messages below it are dropped

    // Sample rates a plug-in accepts; the constructor refuses any other (and NaN).
    static constexpr double kMinSampleRate = 8000;
    static constexpr double kMaxSampleRate = 384000;

    // [instantiation] Throws when the host lacks urid:map, the bundle path is null or
    // the sample rate is outside [kMinSampleRate, kMaxSampleRate] (logged to the host's log).
    Lv2Plugin(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool hasState);
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    virtual void ConnectPort(uint32_t port, void* data) = 0;
    virtual void Activate() {}
    virtual void Run(uint32_t sampleCount) = 0;
    virtual void Deactivate() {}
    virtual ~Lv2Plugin() = default;

    // [state] The framework stores nothing; plug-ins with state override these.
    virtual LV2_State_Status OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                               uint32_t flags, const LV2_Feature* const* features);
    virtual LV2_State_Status OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                                            const LV2_Feature* const* features);

    // [state] File paths in saved state, for a plug-in's OnSaveLv2State and
    // OnRestoreLv2State. UnmapFilename gives an absolute path's portable form
    // (the host's state:mapPath abstract_path); MapFilename gives a saved path
    // back as an absolute one. The four-argument MapFilename first sends a path
    // inside this plug-in's bundle to the host's file browser (its mapPath with
    // the two folders, either may be null; the browser from the state call's
    // features, else the one from instantiation), so a factory file follows the
    // installed bundle; the two-argument form sends every path to state:mapPath.
    // An empty path stays empty without asking the host. A missing feature keeps
    // the path; a host answering null keeps it too and logs one error. Host
    // strings go back through the host's free function (free-path, or `free`
    // without it). Never throws.
    std::string UnmapFilename(const LV2_Feature* const* features, const std::string& path);
    std::string MapFilename(const LV2_Feature* const* features, const std::string& path);
    std::string MapFilename(const LV2_Feature* const* features, const std::string& path, const char* resourceFolder,
                            const char* browserFolder);

    // [audio] Patch handlers, called by HandleEvents.
    virtual bool OnPatchPathSet(LV2_URID property, const char* value);  // true: echo the value
    virtual void OnPatchSet(LV2_URID property, const LV2_Atom* value);
    virtual const char* OnGetPatchPropertyValue(LV2_URID property);
    virtual void OnPatchGet(LV2_URID property);
    virtual void OnPatchGetAll() {}

    // [worker] / [audio] Default: route the message to the WorkerAction it names.
    virtual LV2_Worker_Status OnWork(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                     uint32_t size, const void* data);
    virtual LV2_Worker_Status OnWorkResponse(uint32_t size, const void* data);
    // [audio] The audio thread queued a log message and no worker will write
    // it: a plug-in with a thread of its own has that thread call
    // DrainAudioLog soon. Otherwise it waits for the next call outside real time.
    virtual void OnAudioLogPending() {}

    LV2_URID MapURI(const char* uri);
    const char* UnmapUri(LV2_URID urid);

    // [any] printf-style logging through the host's log, else standard output.
    // Said inside a real-time callback (run, connect_port, work_response), the
    // message is queued instead (AudioLog) and written later by a thread that
    // may block: the host's worker when the plug-in has one, else the next
    // DrainAudioLog (a plug-in's own background thread, activation, state
    // calls, clean-up); at most once per second per format text.
    void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogNote(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogTrace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // [non-audio] Writes the messages queued on the audio thread; does
    // nothing when called on it.
    void DrainAudioLog();
    const AudioLog& AudioThreadLog() const noexcept { return audioLog; }
    // Whether the calling thread is inside one of the framework's real-time callbacks.
    static bool InRealTimeCallback() noexcept;

    // Marks the calling thread's real-time callback; `mayScheduleWork` when
    // the host allows worker requests there (run and work_response).
    class RealTimeCallback
    {
    public:
        explicit RealTimeCallback(bool mayScheduleWork);
        ~RealTimeCallback();
        RealTimeCallback(const RealTimeCallback&) = delete;
        RealTimeCallback& operator=(const RealTimeCallback&) = delete;

    private:
        int previous;
    };

    // Marks the worker's job as outside real time, as the worker interface
    // has it, also where a host without worker threads runs it inside run:
    // such a host has already given up real time for the job.
    class WorkerCallback
    {
    public:
        WorkerCallback();
        ~WorkerCallback();
        WorkerCallback(const WorkerCallback&) = delete;
        WorkerCallback& operator=(const WorkerCallback&) = delete;

    private:
        int previous;
    };

    int GetIntOption(const LV2_Options_Option* option);
    void InitBufSizeOptions();

    // [audio] Patch messages in, notifications out (no allocation, no lock).
    // BeginAtomOutput opens the notify sequence for this block (a null port or
    // one too small for the sequence header takes nothing). Each notification
    // is written whole or not at all: the Put calls return false, writing
    // nothing, when the event does not fit in what is left of the buffer, so the
    // host never sees a truncated patch:Set.
    void HandleEvents(LV2_Atom_Sequence* controlInput);
    void BeginAtomOutput(LV2_Atom_Sequence* notifyOutput);
    bool PutPatchProperty(int64_t frameTime, LV2_URID property, float value);
    bool PutPatchProperty(int64_t frameTime, LV2_URID property, double value);
    bool PutPatchProperty(int64_t frameTime, LV2_URID property, int32_t value);
    bool PutPatchProperty(int64_t frameTime, LV2_URID property, int64_t value);
    bool PutPatchProperty(int64_t frameTime, LV2_URID property, bool value);
    bool PutPatchProperty(int64_t frameTime, LV2_URID property, size_t count, const float* values);
    bool PutPatchPropertyString(int64_t frameTime, LV2_URID property, const char* value);
    bool PutPatchPropertyPath(int64_t frameTime, LV2_URID property, const char* value);
    bool PutPatchPropertyUri(int64_t frameTime, LV2_URID property, const char* value);
    // A tuple of `count` strings, each with its terminating NUL counted in its
    // atom's size.
    bool PutPatchPropertyStrings(int64_t frameTime, LV2_URID property, size_t count, const char* const* values);
    bool PutStateChanged(int64_t frameTime);

    // Bytes one patch:Set event takes in a sequence, for a value body of the
    // given size (a vector of n floats has a body of 8 + 4n bytes).
    static constexpr uint32_t PatchSetEventBytes(uint32_t valueBodyBytes)
    {
        return 64u + ((valueBodyBytes + 7u) & ~7u);
    }
    static constexpr uint32_t FloatVectorEventBytes(uint32_t count) { return PatchSetEventBytes(8u + 4u * count); }
    // Body bytes of a tuple holding one string of `length` characters (its atom
    // header, the text, its NUL, padding to 8 bytes); a tuple's body is the sum.
    static constexpr uint32_t TupleStringBytes(uint32_t length) { return 8u + ((length + 1u + 7u) & ~7u); }
    static constexpr uint32_t kStateChangedEventBytes = 24;
    static constexpr uint32_t kSequenceHeaderBytes = 16;

    class WorkerAction;
    class WorkerActionWithCleanup;

    // LV2 descriptor callbacks (identical in every descriptor). The
    // descriptors and interfaces hosts get call them with the calling
    // thread's cancellation deferred to their return (PluginRegistration.cpp).
    static LV2_Descriptor* const* GetLv2GetDescriptors();
    static LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                                  const LV2_Feature* const* features);
    static void connect_port(LV2_Handle instance, uint32_t port, void* data);
    static void activate(LV2_Handle instance);
    static void run(LV2_Handle instance, uint32_t sampleCount);
    static void deactivate(LV2_Handle instance);
    static void cleanup(LV2_Handle instance);
    static const void* extension_data(const char* uri);
    static const void* extension_data_with_state(const char* uri);
    static LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                                 uint32_t flags, const LV2_Feature* const* features);
    static LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                    uint32_t flags, const LV2_Feature* const* features);
    static LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond,
                                  LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status work_response(LV2_Handle instance, uint32_t size, const void* data);

    struct Urids
    {
        LV2_URID patch_Get;
        LV2_URID patch_Set;
        LV2_URID patch_property;
        LV2_URID patch_accept;
        LV2_URID patch_value;
        LV2_URID atom_URID;
        LV2_URID atom_Float;
        LV2_URID atom_Int;
        LV2_URID atom_String;
        LV2_URID atom_Path;
        LV2_URID units_frame;
        LV2_URID state_StateChanged;
        LV2_URID bufsz_maxBlockLength;
        LV2_URID bufsz_minBlockLength;
        LV2_URID bufsz_nominalBlockLength;
        LV2_URID bufsz_sequenceSize;
    };

protected:
    LV2_URID_Map* map = nullptr;
    LV2_URID_Unmap* unmap = nullptr;
    LV2_Atom_Forge outputForge;
    double sampleRate;
    LV2_Log_Logger logger;
    LV2_Worker_Schedule* schedule = nullptr;
    const LV2_Options_Option* options = nullptr;
    LV2_Atom_Forge_Frame outputFrame;
    LV2_Atom_Forge inputForge;
    int32_t minBlockLength = -1;
    int32_t maxBlockLength = -1;
    int32_t nominalBlockLength = -1;
    int32_t sequenceSize = -1;
    std::string bundlePath;
    bool hasState;
    Urids urids;
    uint64_t magic;
    LV2_Atom_Sequence* controlIn = nullptr;
    LV2_Atom_Sequence* notifyOut = nullptr;

private:
    // The worker message of a log drain: shorter than an action's address.
    static constexpr char kLogDrainMessage[4] = {'l', 'o', 'g', '!'};
    static bool IsLogDrainMessage(uint32_t size, const void* data);
    void QueueAudioMessage(int level, const char* format, va_list args);
    void RequestLogDrain();  // [audio]
    void WriteLogText(int level, const char* text);

    AudioLog audioLog;
    uint64_t audioFrames = 0;  // frames run so far: the queue's clock
    bool usesWorker = false;   // set by the first WorkerAction: the Turtle lists the worker
    std::atomic<bool> logDrainScheduled{false};
    bool logDrainRefused = false;  // [audio] the host refused the last drain
    // Worker requests not yet answered: the worker writes the log after each
    // job anyway, so no drain of its own is asked for meanwhile.
    std::atomic<int> workerJobsInFlight{0};
    // The replies the host's respond refused (see KeptReplies), handed to
    // OnWorkResponse at the start of the next block; null without a worker.
    std::unique_ptr<KeptReplies> keptReplies;
    std::atomic<bool> refusedReplyReported{false};
    struct RespondRoute
    {
        Lv2Plugin* plugin;
        LV2_Worker_Respond_Function respond;
        LV2_Worker_Respond_Handle handle;
    };
    static LV2_Worker_Status RespondOrKeep(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    void DeliverKeptReplies();

    // The file browser offered at instantiation, for hosts that leave it out of
    // the state callbacks' features.
    const vorn::ext::FileBrowser* instantiationFileBrowser = nullptr;
    std::string MapThroughState(const LV2_Feature* const* features, const std::string& path, bool toAbsolute);
    void Log(int level, LV2_URID type, const char* prefix, const char* format, va_list args);
    void DispatchObject(const LV2_Atom_Object* object);
    bool OutputHasRoom(uint32_t eventBytes) const;
    template <class WriteValue>
    bool PutPatchSet(int64_t frameTime, LV2_URID property, uint32_t valueBodyBytes, WriteValue writeValue);
    static Lv2Plugin* Checked(LV2_Handle instance);
};

class Lv2PluginWithState : public Lv2Plugin
{
public:
    Lv2PluginWithState(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : Lv2Plugin(sampleRate, bundlePath, features, true)
    {}
};

}  // namespace plexa::lv2_plugin
