// A small in-process host for unit tests: URID map, log capture, options,
// worker modes and atom sequences built with a forge.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

class FakeHost
{
public:
    enum class WorkerMode
    {
        None,
        Threaded,
        Refusing
    };

    FakeHost();
    ~FakeHost();

    LV2_URID Map(const char* uri);
    LV2_URID_Map* MapFeature() { return &map_; }
    const char* Unmap(LV2_URID urid) const;

    // Feature selection; Features() rebuilds the array.
    bool withMap = true;
    bool withUnmap = true;
    bool withLog = true;
    bool withNullEntries = false;  // an entry with a NULL URI and an unmap entry with NULL data
    WorkerMode workerMode = WorkerMode::None;
    std::vector<LV2_Options_Option> options;  // without the terminator; empty: no options feature

    const LV2_Feature* const* Features();

    // Captured host log lines.
    struct LogLine
    {
        LV2_URID type;
        std::string text;
        const char* format;
    };
    std::vector<LogLine> logLines;

    // Threaded worker: the plug-in handle and interface the worker thread calls.
    void AttachWorker(LV2_Handle instance, const LV2_Worker_Interface* iface);
    // [audio side] Hands pending responses to work_response; returns how many.
    int DeliverResponses();
    // Waits until the worker queue is empty and idle.
    void WaitForWorkerIdle();
    std::thread::id WorkerThreadId() const { return workerThreadId_; }
    // Threaded worker: the next `count` replies are refused (LV2_WORKER_ERR_NO_SPACE).
    void RefuseReplies(int count);

private:
    static LV2_URID MapCallback(LV2_URID_Map_Handle handle, const char* uri);
    static const char* UnmapCallback(LV2_URID_Unmap_Handle handle, LV2_URID urid);
    static int LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...);
    static int LogVprintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap);
    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    void WorkerLoop();

    std::map<std::string, LV2_URID> uris_;
    std::vector<std::string> names_;
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
    LV2_Log_Log log_;
    LV2_Worker_Schedule schedule_;
    std::vector<LV2_Feature> featureStore_;
    std::vector<const LV2_Feature*> featurePointers_;
    std::vector<LV2_Options_Option> optionStore_;

    LV2_Handle instance_ = nullptr;
    const LV2_Worker_Interface* iface_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t>> requests_;
    std::deque<std::vector<uint8_t>> responses_;
    bool busy_ = false;
    bool quit_ = false;
    int refuseReplies_ = 0;
    std::thread worker_;
    std::thread::id workerThreadId_;
};

// Builds atom sequences for a plug-in's control port.
class SequenceBuilder
{
public:
    SequenceBuilder(FakeHost& host, size_t capacity = 4096);

    LV2_Atom_Forge forge;
    void PatchSet(LV2_URID property, const std::function<void(LV2_Atom_Forge&)>& writeValue);
    void PatchGet(LV2_URID accept, LV2_URID property);  // 0 leaves the key out
    void Raw(const std::function<void(LV2_Atom_Forge&)>& writeEvent);
    LV2_Atom_Sequence* Sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(buffer_.data()); }

private:
    FakeHost& host_;
    LV2_URID_Map map_;
    std::vector<uint64_t> buffer_;
    LV2_Atom_Forge_Frame sequenceFrame_;
};

// An output buffer for a notify port: atom size = capacity, as a host sets it.
struct NotifyBuffer
{
    explicit NotifyBuffer(uint32_t capacity);
    std::vector<uint64_t> storage;
    LV2_Atom_Sequence* Sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(storage.data()); }
    void Reset(uint32_t capacity);
};

// Captures standard output or error of the process while alive.
class CaptureFd
{
public:
    explicit CaptureFd(int fd);
    ~CaptureFd();
    std::string Finish();

private:
    int fd_;
    int saved_;
    std::string path_;
    bool finished_ = false;
};

}  // namespace vorn::test
