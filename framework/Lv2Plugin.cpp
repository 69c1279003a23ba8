// Construction from the host's features, logging, and the default hooks.
#include "framework/Lv2Plugin.h"
#include "framework/Uris.h"

#include "framework/util/HostFeatures.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/patch/patch.h>
#include <lv2/units/units.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace plexa::lv2_plugin {

int Lv2Plugin::logLevel = 1;

namespace {

constexpr int kLevelTrace = 0;
constexpr int kLevelNote = 1;
constexpr int kLevelWarning = 2;
constexpr int kLevelError = 3;

}  // namespace

Lv2Plugin::Lv2Plugin(double sampleRate, const char* bundlePath, const LV2_Feature* const* features, bool hasState)
    : sampleRate(sampleRate), bundlePath(bundlePath), hasState(hasState), urids{}, magic(MAGIC_VALUE)
{
    std::memset(&logger, 0, sizeof(logger));
    std::memset(&outputForge, 0, sizeof(outputForge));
    std::memset(&inputForge, 0, sizeof(inputForge));
    std::memset(&outputFrame, 0, sizeof(outputFrame));

    logger.log = static_cast<LV2_Log_Log*>(vorn::FindHostFeature(features, LV2_LOG__log));
    map = static_cast<LV2_URID_Map*>(vorn::FindHostFeature(features, LV2_URID__map));
    unmap = static_cast<LV2_URID_Unmap*>(vorn::FindHostFeature(features, LV2_URID__unmap));
    schedule = static_cast<LV2_Worker_Schedule*>(vorn::FindHostFeature(features, LV2_WORKER__schedule));
    if (schedule)
        keptReplies = std::make_unique<KeptReplies>();
    options = static_cast<const LV2_Options_Option*>(vorn::FindHostFeature(features, LV2_OPTIONS__options));
    instantiationFileBrowser =
        static_cast<const vorn::ext::FileBrowser*>(vorn::FindHostFeature(features, vorn::uris::kFileBrowserFeature));

    if (map)
    {
        logger.Error = MapURI(LV2_LOG__Error);
        logger.Note = MapURI(LV2_LOG__Note);
        logger.Trace = MapURI(LV2_LOG__Trace);
        logger.Warning = MapURI(LV2_LOG__Warning);
    }
    else
    {
        if (logger.log)
            lv2_log_error(&logger, "Missing feature <%s>\n", LV2_URID__map);
        else
            std::fprintf(stderr, "Missing feature <%s>\n", LV2_URID__map);
        throw std::runtime_error("Missing feature <" LV2_URID__map ">");
    }

    // Rates a plug-in's filters, delays and oversamplers are designed for; anything
    // else (negative, zero, NaN, absurdly large) would size buffers and coefficients
    // from nonsense, so no plug-in is built for it.
    if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate))
    {
        char text[128];
        std::snprintf(text, sizeof text, "Sample rate %g Hz is outside %g to %g Hz", sampleRate, kMinSampleRate,
                      kMaxSampleRate);
        if (logger.log)
            lv2_log_error(&logger, "%s\n", text);
        throw std::invalid_argument(text);
    }

    urids.patch_Get = MapURI(LV2_PATCH__Get);
    urids.patch_Set = MapURI(LV2_PATCH__Set);
    urids.patch_property = MapURI(LV2_PATCH__property);
    urids.patch_accept = MapURI(LV2_PATCH__accept);
    urids.patch_value = MapURI(LV2_PATCH__value);
    urids.atom_URID = MapURI(LV2_ATOM__URID);
    urids.atom_Float = MapURI(LV2_ATOM__Float);
    urids.atom_Int = MapURI(LV2_ATOM__Int);
    urids.atom_String = MapURI(LV2_ATOM__String);
    urids.atom_Path = MapURI(LV2_ATOM__Path);
    urids.units_frame = MapURI(LV2_UNITS__frame);
    urids.state_StateChanged = MapURI(LV2_STATE__StateChanged);
    urids.bufsz_maxBlockLength = MapURI(LV2_BUF_SIZE__maxBlockLength);
    urids.bufsz_minBlockLength = MapURI(LV2_BUF_SIZE__minBlockLength);
    urids.bufsz_nominalBlockLength = MapURI(LV2_BUF_SIZE__nominalBlockLength);
    urids.bufsz_sequenceSize = MapURI(LV2_BUF_SIZE__sequenceSize);

    lv2_atom_forge_init(&outputForge, map);
    lv2_atom_forge_init(&inputForge, map);

    InitBufSizeOptions();
}

LV2_URID Lv2Plugin::MapURI(const char* uri)
{
    return map->map(map->handle, uri);
}

const char* Lv2Plugin::UnmapUri(LV2_URID urid)
{
    return unmap ? unmap->unmap(unmap->handle, urid) : nullptr;
}

int Lv2Plugin::GetIntOption(const LV2_Options_Option* option)
{
    if (option->type == urids.atom_Float && option->value && option->size >= sizeof(float))
        return static_cast<int>(*static_cast<const float*>(option->value));
    if (option->type == urids.atom_Int && option->value && option->size >= sizeof(int32_t))
        return *static_cast<const int32_t*>(option->value);
    return -1;
}

void Lv2Plugin::InitBufSizeOptions()
{
    if (!options)
        return;
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o)
    {
        if (o->key == urids.bufsz_maxBlockLength)
            maxBlockLength = GetIntOption(o);
        else if (o->key == urids.bufsz_minBlockLength)
            minBlockLength = GetIntOption(o);
        else if (o->key == urids.bufsz_nominalBlockLength)
            nominalBlockLength = GetIntOption(o);
        else if (o->key == urids.bufsz_sequenceSize)
            sequenceSize = GetIntOption(o);
    }
}

namespace {

// 0 outside real-time callbacks; else 1 (connect_port) or 2 (run and
// work_response, where the host takes worker requests).
thread_local int tlsRealTimeCallback = 0;
constexpr int kMayScheduleWork = 2;

}  // namespace

Lv2Plugin::RealTimeCallback::RealTimeCallback(bool mayScheduleWork) : previous(tlsRealTimeCallback)
{
    tlsRealTimeCallback = mayScheduleWork ? kMayScheduleWork : 1;
}

Lv2Plugin::RealTimeCallback::~RealTimeCallback()
{
    tlsRealTimeCallback = previous;
}

Lv2Plugin::WorkerCallback::WorkerCallback() : previous(tlsRealTimeCallback)
{
    tlsRealTimeCallback = 0;
}

Lv2Plugin::WorkerCallback::~WorkerCallback()
{
    tlsRealTimeCallback = previous;
}

bool Lv2Plugin::InRealTimeCallback() noexcept
{
    return tlsRealTimeCallback != 0;
}

bool Lv2Plugin::IsLogDrainMessage(uint32_t size, const void* data)
{
    return size == sizeof(kLogDrainMessage) && data &&
           std::memcmp(data, kLogDrainMessage, sizeof(kLogDrainMessage)) == 0;
}

void Lv2Plugin::Log(int level, LV2_URID type, const char* prefix, const char* format, va_list args)
{
    if (level < logLevel)
        return;
    if (tlsRealTimeCallback != 0)
    {
        QueueAudioMessage(level, format, args);
        return;
    }
    if (logger.log)
    {
        logger.log->vprintf(logger.log->handle, type, format, args);
        return;
    }
    char buffer[256];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    buffer[254] = '\0';
    size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n')
        buffer[length - 1] = '\0';
    std::fprintf(stdout, "%s%s\n", prefix, buffer);
    std::fflush(stdout);
}

void Lv2Plugin::QueueAudioMessage(int level, const char* format, va_list args)
{
    const auto perSecond = static_cast<uint64_t>(sampleRate > 0 ? sampleRate : 0);
    if (audioLog.Push(level, format, args, audioFrames, perSecond) != AudioLog::Outcome::Queued)
        return;
    logDrainRefused = false;
    RequestLogDrain();
}

void Lv2Plugin::RequestLogDrain()
{
    // The host's worker writes the log; without one it waits for the next
    // drain. A job in flight writes it when it ends, and a message queued
    // after that is asked for again when the job's reply has come.
    if (!schedule || !usesWorker)
    {
        OnAudioLogPending();
        return;
    }
    if (logDrainRefused || tlsRealTimeCallback != kMayScheduleWork ||
        workerJobsInFlight.load(std::memory_order_acquire) > 0 ||
        logDrainScheduled.exchange(true, std::memory_order_acq_rel))
        return;
    if (schedule->schedule_work(schedule->handle, sizeof(kLogDrainMessage), kLogDrainMessage) != LV2_WORKER_SUCCESS)
    {
        // Asked again for the next message, not every block.
        logDrainRefused = true;
        logDrainScheduled.store(false, std::memory_order_release);
    }
}

void Lv2Plugin::WriteLogText(int level, const char* text)
{
    const LV2_URID types[] = {logger.Trace, logger.Note, logger.Warning, logger.Error};
    static constexpr const char* kPrefixes[] = {"Trace: ", "Note: ", "Warning: ", "Error: "};
    const int index = level < kLevelTrace ? kLevelTrace : level > kLevelError ? kLevelError : level;
    if (logger.log)
    {
        logger.log->printf(logger.log->handle, types[index], "%s", text);
        return;
    }
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n')
        --length;
    std::fprintf(stdout, "%s%.*s\n", kPrefixes[index], static_cast<int>(length), text);
    std::fflush(stdout);
}

void Lv2Plugin::DrainAudioLog()
{
    if (tlsRealTimeCallback != 0)
        return;
    logDrainScheduled.store(false, std::memory_order_release);
    if (!audioLog.Pending() && audioLog.DroppedCount() == 0)
        return;
    audioLog.Drain(kLevelWarning, [this](int level, const char* text) { WriteLogText(level, text); });
}

void Lv2Plugin::LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(kLevelError, logger.Error, "Error: ", format, args);
    va_end(args);
}

void Lv2Plugin::LogWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(kLevelWarning, logger.Warning, "Warning: ", format, args);
    va_end(args);
}

void Lv2Plugin::LogNote(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(kLevelNote, logger.Note, "Note: ", format, args);
    va_end(args);
}

void Lv2Plugin::LogTrace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(kLevelTrace, logger.Trace, "Trace: ", format, args);
    va_end(args);
}

LV2_State_Status Lv2Plugin::OnRestoreLv2State(LV2_State_Retrieve_Function, LV2_State_Handle, uint32_t,
                                              const LV2_Feature* const*)
{
    return hasState ? LV2_STATE_SUCCESS : LV2_STATE_ERR_NO_FEATURE;
}

LV2_State_Status Lv2Plugin::OnSaveLv2State(LV2_State_Store_Function, LV2_State_Handle, uint32_t,
                                           const LV2_Feature* const*)
{
    return hasState ? LV2_STATE_SUCCESS : LV2_STATE_ERR_NO_FEATURE;
}

bool Lv2Plugin::OnPatchPathSet(LV2_URID, const char*)
{
    return false;
}

const char* Lv2Plugin::OnGetPatchPropertyValue(LV2_URID)
{
    return nullptr;
}

}  // namespace plexa::lv2_plugin
