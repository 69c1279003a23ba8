/*
 * Plays the host's side of LV2 for tests: it hands out URIDs, records log calls, builds feature
 * arrays and runs a plug-in's worker on a separate thread. A scheduled request is copied into a
 * queue, taken by the worker thread and passed to work; replies wait in a second queue until
 * DeliverResponses passes them to work_response on the caller's thread. One mutex guards both
 * queues and is released while plug-in code runs. Helpers build control sequences, prepare notify
 * buffers and capture a file descriptor's output.
 */
#include "framework/tests/FakeHost.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/units/units.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vorn::test {

FakeHost::FakeHost()
{
    names_.emplace_back("");  // URID 0 is never a URI
    map_ = {this, MapCallback};
    unmap_ = {this, UnmapCallback};
    log_ = {this, LogPrintf, LogVprintf};
    schedule_ = {this, Schedule};
}

FakeHost::~FakeHost()
{
    {
        // The flag changes under the mutex, so the worker cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

LV2_URID FakeHost::Map(const char* uri)
{
    auto it = uris_.find(uri);
    if (it != uris_.end())
        return it->second;
    // The new URID is the index its name is about to get, so the first URI mapped becomes 1 and
    // Unmap is a plain lookup.
    const auto urid = static_cast<LV2_URID>(names_.size());
    names_.emplace_back(uri);
    uris_.emplace(uri, urid);
    return urid;
}

const char* FakeHost::Unmap(LV2_URID urid) const
{
    return urid < names_.size() ? names_[urid].c_str() : nullptr;
}

LV2_URID FakeHost::MapCallback(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<FakeHost*>(handle)->Map(uri);
}

const char* FakeHost::UnmapCallback(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    return static_cast<FakeHost*>(handle)->Unmap(urid);
}

int FakeHost::LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int r = LogVprintf(handle, type, fmt, ap);
    va_end(ap);
    return r;
}

int FakeHost::LogVprintf(LV2_Log_Handle handle, LV2_URID type, const char* fmt, va_list ap)
{
    // The stored text is cut to 4095 characters, while the return value is the full length. The
    // format pointer is kept as well, so a test can compare it with the one it passed.
    char text[4096];
    const int n = std::vsnprintf(text, sizeof(text), fmt, ap);
    static_cast<FakeHost*>(handle)->logLines.push_back({type, text, fmt});
    return n;
}

const LV2_Feature* const* FakeHost::Features()
{
    featureStore_.clear();
    featurePointers_.clear();
    if (withNullEntries)
    {
        featureStore_.push_back({nullptr, nullptr});
        featureStore_.push_back({LV2_URID__unmap, nullptr});
    }
    if (withLog)
        featureStore_.push_back({LV2_LOG__log, &log_});
    if (withMap)
        featureStore_.push_back({LV2_URID__map, &map_});
    if (withUnmap)
        featureStore_.push_back({LV2_URID__unmap, &unmap_});
    if (workerMode != WorkerMode::None)
        featureStore_.push_back({LV2_WORKER__schedule, &schedule_});
    if (!options.empty())
    {
        optionStore_ = options;
        optionStore_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        featureStore_.push_back({LV2_OPTIONS__options, optionStore_.data()});
    }
    // Pointers are taken only once the store is complete, since a push_back could move its
    // elements. The returned array lasts until the next call.
    for (const auto& f : featureStore_)
        featurePointers_.push_back(&f);
    featurePointers_.push_back(nullptr);
    return featurePointers_.data();
}

void FakeHost::AttachWorker(LV2_Handle instance, const LV2_Worker_Interface* iface)
{
    instance_ = instance;
    iface_ = iface;
    if (workerMode == WorkerMode::Threaded && !worker_.joinable())
    {
        worker_ = std::thread([this] { WorkerLoop(); });
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for the thread to publish its id, so WorkerThreadId is usable as soon as this
        // returns.
        cv_.wait(lock, [this] { return workerThreadId_ != std::thread::id(); });
    }
}

LV2_Worker_Status FakeHost::Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
{
    auto* host = static_cast<FakeHost*>(handle);
    if (host->workerMode == WorkerMode::Refusing)
        return LV2_WORKER_ERR_NO_SPACE;
    {
        std::lock_guard<std::mutex> lock(host->mutex_);
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Copied, because the caller's data need only last for this call.
        host->requests_.emplace_back(bytes, bytes + size);
    }
    host->cv_.notify_all();
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status FakeHost::Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    auto* host = static_cast<FakeHost*>(handle);
    std::lock_guard<std::mutex> lock(host->mutex_);
    // Each refusal uses up one of the count: after RefuseReplies(2) two replies fail and the third
    // is queued.
    if (host->refuseReplies_ > 0)
    {
        --host->refuseReplies_;
        return LV2_WORKER_ERR_NO_SPACE;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    host->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

void FakeHost::RefuseReplies(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refuseReplies_ = count;
}

void FakeHost::WorkerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    workerThreadId_ = std::this_thread::get_id();
    cv_.notify_all();
    for (;;)
    {
        cv_.wait(lock, [this] { return quit_ || !requests_.empty(); });
        // Quitting comes before the queue, so requests still waiting at destruction are dropped,
        // not run.
        if (quit_)
            return;
        std::vector<uint8_t> message = std::move(requests_.front());
        requests_.pop_front();
        // Set under the same lock as the pop; otherwise WaitForWorkerIdle could see an empty queue
        // while this request has yet to run.
        busy_ = true;
        // work may call Respond, which locks the same mutex, so it has to be free here.
        lock.unlock();
        iface_->work(instance_, Respond, this, static_cast<uint32_t>(message.size()), message.data());
        lock.lock();
        busy_ = false;
        cv_.notify_all();
    }
}

void FakeHost::WaitForWorkerIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return requests_.empty() && !busy_; });
}

int FakeHost::DeliverResponses()
{
    std::deque<std::vector<uint8_t>> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap empties the queue in one step and lets work_response run without the mutex, so
        // it may schedule more work.
        pending.swap(responses_);
    }
    for (auto& message : pending)
        iface_->work_response(instance_, static_cast<uint32_t>(message.size()), message.data());
    return static_cast<int>(pending.size());
}

// The capacity is in bytes, the storage in 8-byte words to align the atoms: 4096 gives 513 words.
SequenceBuilder::SequenceBuilder(FakeHost& host, size_t capacity)
    : host_(host), map_{&host,
                        [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<FakeHost*>(h)->Map(uri); }},
      buffer_(capacity / 8 + 1)
{
    lv2_atom_forge_init(&forge, &map_);
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(buffer_.data()), capacity);
    // This frame is left open. The forge adds each write to the sizes of the open frames, so the
    // sequence header is up to date after each event.
    lv2_atom_forge_sequence_head(&forge, &sequenceFrame_, host.Map(LV2_UNITS__frame));
}

void SequenceBuilder::PatchSet(LV2_URID property, const std::function<void(LV2_Atom_Forge&)>& writeValue)
{
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &frame, 0, host_.Map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, host_.Map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, property);
    lv2_atom_forge_key(&forge, host_.Map(LV2_PATCH__value));
    writeValue(forge);
    lv2_atom_forge_pop(&forge, &frame);
}

void SequenceBuilder::PatchGet(LV2_URID accept, LV2_URID property)
{
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &frame, 0, host_.Map(LV2_PATCH__Get));
    if (accept)
    {
        lv2_atom_forge_key(&forge, host_.Map(LV2_PATCH__accept));
        lv2_atom_forge_urid(&forge, accept);
    }
    if (property)
    {
        lv2_atom_forge_key(&forge, host_.Map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, property);
    }
    lv2_atom_forge_pop(&forge, &frame);
}

void SequenceBuilder::Raw(const std::function<void(LV2_Atom_Forge&)>& writeEvent)
{
    // An event is a time stamp followed by one atom, so writeEvent should write exactly one.
    lv2_atom_forge_frame_time(&forge, 0);
    writeEvent(forge);
}

NotifyBuffer::NotifyBuffer(uint32_t capacity)
{
    Reset(capacity);
}

void NotifyBuffer::Reset(uint32_t capacity)
{
    // The fill pattern makes untouched bytes recognisable. The extra words leave space past the
    // capacity: 100 bytes gives 14 words, which is 112 bytes.
    storage.assign(capacity / 8 + 2, 0xA5A5A5A5A5A5A5A5ull);
    Sequence()->atom.size = capacity;
    Sequence()->atom.type = 0;
}

CaptureFd::CaptureFd(int fd) : fd_(fd)
{
    // Text buffered earlier goes to the original target instead of into the capture.
    std::fflush(nullptr);
    char name[] = "/tmp/vorn-capture-XXXXXX";
    const int tmp = mkstemp(name);
    path_ = name;
    saved_ = dup(fd_);
    dup2(tmp, fd_);
    close(tmp);
}

CaptureFd::~CaptureFd()
{
    Finish();
}

std::string CaptureFd::Finish()
{
    // A second call, such as the destructor's after an explicit Finish, must not restore or close
    // the descriptors again.
    if (finished_)
        return {};
    finished_ = true;
    // Flushes while fd_ still leads to the file, so buffered output ends up in the captured text.
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    std::string text;
    if (FILE* f = std::fopen(path_.c_str(), "rb"))
    {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
            text.append(chunk, n);
        std::fclose(f);
    }
    std::remove(path_.c_str());
    return text;
}

}  // namespace vorn::test
