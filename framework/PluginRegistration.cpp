// The process-wide registration table, the descriptors built from it, and the
// static LV2 callbacks every descriptor carries. No exception leaves a
// callback: a failure is logged and the host gets a neutral result.
#include "framework/PluginRegistration.h"

#include "framework/InstanceSeams.h"
#include "framework/Uris.h"
#include "framework/util/FloatingPointMode.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace plexa::lv2_plugin {

namespace {

// Plain statics, zero before any initialiser runs, so a registration object of
// any source file can enter itself whatever the order of initialisation.
PluginRegistrationBase* gRegistrations[kMaxRegistrations];
uint64_t gRegistrationCount;
bool gMaxRegistrationsExceeded;

std::vector<LV2_Descriptor*> gDescriptors;
std::vector<std::unique_ptr<LV2_Descriptor>> gDescriptorsDeallocator;

constexpr const char* kInvalidInstance = "DEUBG: Invalid this pointr.";

// A host may cancel a thread while it is inside the plug-in: JACK cancels its
// process thread, at whatever instruction it is, when a client deactivates
// (jalv at exit, a block under way). Unwound from there, the thread would run
// the block's clean-ups through the bundle's own static copy of the unwinder,
// which cannot take over an unwind the system's copy began and aborts the
// host; and the block would stop half done, an engine half handed over. So
// every entry a host calls runs with the thread's cancellation off, and a
// cancellation asked for meanwhile takes effect as the entry returns: from
// this frame, which has nothing to clean up: nothing here has a destructor,
// the body (noinline) is not merged into it, and the sanitizers, which would
// add a clean-up of their own, leave it alone. The cancellation type is made
// deferred as well: JACK's thread takes cancellations asynchronously, and a
// cancellation signal already on its way when the state was turned off acts
// on the type alone, wherever it lands.
template <auto Body>
struct CancellationDeferred;

template <class Result, class... Args, Result (*Body)(Args...)>
struct CancellationDeferred<Body>
{
    [[gnu::no_sanitize("address", "thread", "undefined")]] static Result Call(Args... args)
    {
        int previousState = PTHREAD_CANCEL_ENABLE;
        int previousType = PTHREAD_CANCEL_DEFERRED;
        int unused = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previousState);
        pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &previousType);
        if constexpr (std::is_void_v<Result>)
        {
            Body(args...);
            pthread_setcancelstate(previousState, &unused);
            pthread_setcanceltype(previousType, &unused);
        }
        else
        {
            const Result result = Body(args...);
            pthread_setcancelstate(previousState, &unused);
            pthread_setcanceltype(previousType, &unused);
            return result;
        }
    }
};

const LV2_Worker_Interface kWorkerInterface = {CancellationDeferred<&Lv2Plugin::work>::Call,
                                               CancellationDeferred<&Lv2Plugin::work_response>::Call, nullptr};
const LV2_State_Interface kStateInterface = {CancellationDeferred<&Lv2Plugin::save>::Call,
                                             CancellationDeferred<&Lv2Plugin::restore>::Call};

// Index of a URI in the library's fixed plug-in order; unknown URIs (test
// plug-ins) sort after every known one, in registration order.
size_t OrderRank(const std::string& uri)
{
    for (size_t i = 0; i < vorn::uris::kPluginCount; ++i)
    {
        if (uri == vorn::uris::kPluginOrder[i])
            return i;
    }
    return vorn::uris::kPluginCount;
}

PluginRegistrationBase* FindRegistration(const char* uri)
{
    for (uint64_t i = 0; i < gRegistrationCount; ++i)
    {
        if (gRegistrations[i]->getPluginuri() == uri)
            return gRegistrations[i];
    }
    return nullptr;
}

// Runs a plug-in callback; an exception is logged and the host gets `failure`.
template <class Result, class Call>
Result Guarded(Lv2Plugin* plugin, const char* what, Result failure, Call&& call)
{
    try
    {
        return call();
    }
    catch (const std::exception& e)
    {
        plugin->LogError("%s failed: %s\n", what, e.what());
    }
    catch (...)
    {
        plugin->LogError("%s failed.\n", what);
    }
    return failure;
}

}  // namespace

PluginRegistrationBase::PluginRegistrationBase(const std::string& pluginUri) : pluginUri(pluginUri)
{
    if (gRegistrationCount >= kMaxRegistrations)
    {
        gMaxRegistrationsExceeded = true;
        return;
    }
    gRegistrations[gRegistrationCount++] = this;
}

Lv2Plugin* PluginRegistrationBase::CheckInstance(Lv2Plugin* plugin)
{
    if (plugin->magic != Lv2Plugin::MAGIC_VALUE)
    {
        delete plugin;
        throw std::runtime_error(kInvalidInstance);
    }
    return plugin;
}

size_t RegistrationCount()
{
    return static_cast<size_t>(gRegistrationCount);
}

PluginRegistrationBase* RegistrationAt(size_t index)
{
    return index < gRegistrationCount ? gRegistrations[index] : nullptr;
}

LV2_Descriptor* const* Lv2Plugin::GetLv2GetDescriptors()
{
    if (!gDescriptors.empty() || gRegistrationCount == 0)
        return gDescriptors.data();

    std::vector<PluginRegistrationBase*> ordered(gRegistrations, gRegistrations + gRegistrationCount);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](auto* a, auto* b) { return OrderRank(a->getPluginuri()) < OrderRank(b->getPluginuri()); });
    for (PluginRegistrationBase* registration : ordered)
    {
        const bool withState = registration->hasState();
        auto descriptor = std::make_unique<LV2_Descriptor>();
        descriptor->URI = registration->getPluginuri().c_str();
        descriptor->instantiate = CancellationDeferred<&instantiate>::Call;
        descriptor->connect_port = CancellationDeferred<&connect_port>::Call;
        descriptor->activate = CancellationDeferred<&activate>::Call;
        descriptor->run = CancellationDeferred<&run>::Call;
        descriptor->deactivate = CancellationDeferred<&deactivate>::Call;
        descriptor->cleanup = CancellationDeferred<&cleanup>::Call;
        descriptor->extension_data = withState ? extension_data_with_state : extension_data;
        gDescriptors.push_back(descriptor.get());
        gDescriptorsDeallocator.push_back(std::move(descriptor));
    }
    return gDescriptors.data();
}

Lv2Plugin* Lv2Plugin::Checked(LV2_Handle instance)
{
    auto* plugin = static_cast<Lv2Plugin*>(instance);
    if (!plugin || plugin->magic != MAGIC_VALUE)
        return nullptr;
    return plugin;
}

[[gnu::noinline]] LV2_Handle Lv2Plugin::instantiate(const LV2_Descriptor* descriptor, double sampleRate,
                                                    const char* bundlePath, const LV2_Feature* const* features)
{
    if (gMaxRegistrationsExceeded)
    {
        std::fputs("Error: Lv2Plugin max registrations exceeded.\n", stdout);
        std::fflush(stdout);
    }
    if (!descriptor || !descriptor->URI)
        return nullptr;
    PluginRegistrationBase* registration = FindRegistration(descriptor->URI);
    if (!registration)
        return nullptr;
    if (seams::InstantiationFails(descriptor->URI))
        return nullptr;
    try
    {
        seams::InstanceScope scope(features);
        Lv2Plugin* plugin = registration->Create(sampleRate, bundlePath, features);
        seams::Remember(plugin, features);
        return plugin;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stdout, "Error creating plugin %s:%s\n", descriptor->URI, e.what());
    }
    catch (...)
    {
        std::fprintf(stdout, "Error creating plugin %s:%s\n", descriptor->URI, "unknown exception");
    }
    std::fflush(stdout);
    return nullptr;
}

[[gnu::noinline]] void Lv2Plugin::connect_port(LV2_Handle instance, uint32_t port, void* data)
{
    try
    {
        if (auto* plugin = Checked(instance))
        {
            seams::InstanceScope scope(plugin);
            const RealTimeCallback realTime(false);
            plugin->ConnectPort(port, data);
        }
    }
    catch (...)
    {}
}

[[gnu::noinline]] void Lv2Plugin::activate(LV2_Handle instance)
{
    if (auto* plugin = Checked(instance))
    {
        seams::InstanceScope scope(plugin);
        plugin->DrainAudioLog();
        Guarded(plugin, "Activate", 0, [plugin] { return plugin->Activate(), 0; });
    }
}

[[gnu::noinline]] void Lv2Plugin::run(LV2_Handle instance, uint32_t sampleCount)
{
    auto* plugin = Checked(instance);
    if (!plugin)
        return;
    const vorn::ScopedFlushDenormals flushDenormals;
    seams::InstanceScope scope(plugin);
    const RealTimeCallback realTime(true);
    try
    {
        if (plugin->notifyOut)
            plugin->BeginAtomOutput(plugin->notifyOut);
        if (plugin->keptReplies)
            plugin->DeliverKeptReplies();
        if (plugin->controlIn)
            plugin->HandleEvents(plugin->controlIn);
        plugin->Run(sampleCount);
    }
    catch (...)
    {
        // Nothing on the audio path throws in normal operation; if something
        // does, the block is lost but the host survives. No logging here: it
        // would format text on the audio thread.
    }
    plugin->audioFrames += sampleCount;
    if (plugin->audioLog.Pending())
        plugin->RequestLogDrain();
}

[[gnu::noinline]] void Lv2Plugin::deactivate(LV2_Handle instance)
{
    if (auto* plugin = Checked(instance))
    {
        seams::InstanceScope scope(plugin);
        Guarded(plugin, "Deactivate", 0, [plugin] { return plugin->Deactivate(), 0; });
        plugin->DrainAudioLog();
    }
}

[[gnu::noinline]] void Lv2Plugin::cleanup(LV2_Handle instance)
{
    if (!instance)
        return;
    try
    {
        auto* plugin = static_cast<Lv2Plugin*>(instance);
        {
            seams::InstanceScope scope(plugin);
            if (plugin->magic == MAGIC_VALUE)
                plugin->DrainAudioLog();
            delete plugin;
        }
        seams::Forget(plugin);
    }
    catch (...)
    {}
}

const void* Lv2Plugin::extension_data(const char* uri)
{
    if (uri && std::strcmp(uri, LV2_WORKER__interface) == 0)
        return &kWorkerInterface;
    return nullptr;
}

const void* Lv2Plugin::extension_data_with_state(const char* uri)
{
    if (uri && std::strcmp(uri, LV2_STATE__interface) == 0)
        return &kStateInterface;
    return extension_data(uri);
}

[[gnu::noinline]] LV2_State_Status Lv2Plugin::save(LV2_Handle instance, LV2_State_Store_Function store,
                                                   LV2_State_Handle handle, uint32_t flags,
                                                   const LV2_Feature* const* features)
{
    auto* plugin = Checked(instance);
    if (!plugin)
        return LV2_STATE_ERR_UNKNOWN;
    seams::InstanceScope scope(plugin);
    plugin->DrainAudioLog();
    return Guarded(plugin, "Saving state", LV2_STATE_ERR_UNKNOWN,
                   [&] { return plugin->OnSaveLv2State(store, handle, flags, features); });
}

[[gnu::noinline]] LV2_State_Status Lv2Plugin::restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                                                      LV2_State_Handle handle, uint32_t flags,
                                                      const LV2_Feature* const* features)
{
    auto* plugin = Checked(instance);
    if (!plugin)
        return LV2_STATE_ERR_UNKNOWN;
    seams::InstanceScope scope(plugin);
    plugin->DrainAudioLog();
    return Guarded(plugin, "Restoring state", LV2_STATE_ERR_UNKNOWN,
                   [&] { return plugin->OnRestoreLv2State(retrieve, handle, flags, features); });
}

[[gnu::noinline]] LV2_Worker_Status Lv2Plugin::work(LV2_Handle instance, LV2_Worker_Respond_Function respond,
                                                    LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    auto* plugin = Checked(instance);
    if (!plugin)
        return LV2_WORKER_ERR_UNKNOWN;
    seams::InstanceScope scope(plugin);
    const WorkerCallback outsideRealTime;
    if (IsLogDrainMessage(size, data))
    {
        plugin->DrainAudioLog();
        return LV2_WORKER_SUCCESS;
    }
    RespondRoute route{plugin, respond, handle};
    const LV2_Worker_Status status = Guarded(plugin, "Worker job", LV2_WORKER_ERR_UNKNOWN, [&] {
        return plugin->OnWork(&Lv2Plugin::RespondOrKeep, &route, size, data);
    });
    plugin->DrainAudioLog();
    return status;
}

[[gnu::noinline]] LV2_Worker_Status Lv2Plugin::work_response(LV2_Handle instance, uint32_t size, const void* data)
{
    auto* plugin = Checked(instance);
    if (!plugin)
        return LV2_WORKER_ERR_UNKNOWN;
    seams::InstanceScope scope(plugin);
    const RealTimeCallback realTime(true);
    if (plugin->workerJobsInFlight.load(std::memory_order_acquire) > 0)
        plugin->workerJobsInFlight.fetch_sub(1, std::memory_order_acq_rel);
    LV2_Worker_Status status = LV2_WORKER_ERR_UNKNOWN;
    try
    {
        status = plugin->OnWorkResponse(size, data);
    }
    catch (...)
    {}
    if (plugin->audioLog.Pending())
        plugin->RequestLogDrain();
    return status;
}

}  // namespace plexa::lv2_plugin

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    using plexa::lv2_plugin::Lv2Plugin;
    try
    {
        LV2_Descriptor* const* descriptors = Lv2Plugin::GetLv2GetDescriptors();
        if (index < plexa::lv2_plugin::RegistrationCount())
            return descriptors[index];
    }
    catch (...)
    {}
    return nullptr;
}
