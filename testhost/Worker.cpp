/*
 * Carries a plug-in's work requests from schedule_work to its work callback and brings the replies
 * back after a run. Schedule either runs the job at once or puts it into the request ring and
 * posts wake_, on which ThreadMain sleeps; both ways end in Work, whose replies Respond puts into
 * the response ring until DeliverResponses empties it. The atomic counters tie the sides together:
 * WaitIdle compares worked_ with what was accepted. Attach must come before the first request, or
 * jobs are counted without reaching the plug-in.
 */
#include "testhost/Worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "testhost/RtCheck.h"

namespace vorn::host {

const char* WorkerModeName(WorkerMode mode)
{
    switch (mode)
    {
    case WorkerMode::Threaded: return "threaded";
    case WorkerMode::Synchronous: return "sync";
    case WorkerMode::None: return "none";
    case WorkerMode::Refusing: return "refuse";
    case WorkerMode::Held: return "held";
    }
    return "?";
}

bool ParseWorkerMode(const char* text, WorkerMode& mode)
{
    // Matching against WorkerModeName keeps one spelling for both directions; a new mode must be
    // added to this list too. On no match, mode keeps its old value.
    for (WorkerMode m :
         {WorkerMode::Threaded, WorkerMode::Synchronous, WorkerMode::None, WorkerMode::Refusing, WorkerMode::Held})
    {
        if (std::strcmp(text, WorkerModeName(m)) == 0)
        {
            mode = m;
            return true;
        }
    }
    return false;
}

Worker::Worker(WorkerMode mode, std::uint32_t ringBytes)
    : mode_(mode), requests_(ringBytes), responses_ring_(ringBytes), workBuffer_(ringBytes), responseBuffer_(ringBytes)
{
    schedule_.handle = this;
    schedule_.schedule_work = &Worker::Schedule;
    sem_init(&wake_, 0, 0);
    sem_init(&credits_, 0, 0);
    if (mode_ == WorkerMode::Threaded || mode_ == WorkerMode::Held)
    {
        running_ = true;
        thread_ = std::thread([this] { ThreadMain(); });
        workerId_ = thread_.get_id();
    }
}

Worker::~Worker()
{
    Stop();
    sem_destroy(&wake_);
    sem_destroy(&credits_);
}

void Worker::Stop()
{
    if (!thread_.joinable())
        return;
    // The flag goes down before the posts, and both semaphores are posted because a Held thread
    // may be asleep on either. Requests still queued are not worked.
    running_ = false;
    sem_post(&wake_);
    sem_post(&credits_);
    thread_.join();
}

void Worker::Attach(LV2_Handle instance, const LV2_Worker_Interface* iface)
{
    instance_ = instance;
    iface_ = iface;
}

LV2_Worker_Status Worker::Schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data)
{
    auto* self = static_cast<Worker*>(handle);
    rt::HostSection hostWork;
    if (self->scheduleHook_)
        self->scheduleHook_(self->scheduleHookContext_);
    // Takes one refusal off the count without a lock; a failed exchange reloads left, so a
    // concurrent change is seen and the count cannot drop below zero.
    for (std::uint32_t left = self->refuseNext_.load(); left > 0;)
    {
        if (self->refuseNext_.compare_exchange_weak(left, left - 1))
        {
            ++self->refused_;
            return LV2_WORKER_ERR_NO_SPACE;
        }
    }
    switch (self->mode_)
    {
    case WorkerMode::None:  // not offered; a plug-in that kept a stale pointer still gets an answer
    case WorkerMode::Refusing: ++self->refused_; return LV2_WORKER_ERR_NO_SPACE;
    case WorkerMode::Synchronous:
        ++self->scheduled_;
        self->Work(size, data);
        return LV2_WORKER_SUCCESS;
    case WorkerMode::Threaded:
    case WorkerMode::Held:
        if (!self->requests_.Write(size, data))
        {
            ++self->refused_;
            return LV2_WORKER_ERR_NO_SPACE;
        }
        // Counted before the post, so the worker cannot finish a job that scheduled_ does not yet
        // include, which would make Pending wrap around.
        ++self->scheduled_;
        sem_post(&self->wake_);
        return LV2_WORKER_SUCCESS;
    }
    return LV2_WORKER_ERR_UNKNOWN;
}

LV2_Worker_Status Worker::Respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
{
    auto* self = static_cast<Worker*>(handle);
    rt::HostSection hostWork;
    std::uint32_t refuse = self->refuseReplies_.load();
    while (refuse > 0 && !self->refuseReplies_.compare_exchange_weak(refuse, refuse - 1))
    {}
    // refuse keeps the value from before the successful exchange: with 1 left, the counter becomes
    // 0 but refuse is still 1, so this reply is refused.
    if (refuse > 0)
        return LV2_WORKER_ERR_NO_SPACE;
    return self->responses_ring_.Write(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

void Worker::Work(std::uint32_t size, const void* data)
{
    if (iface_ && iface_->work)
        iface_->work(instance_, &Worker::Respond, this, size, data);
    ++worked_;
}

void Worker::ThreadMain()
{
    std::uint32_t size = 0;
    while (true)
    {
        sem_wait(&wake_);
        if (!running_)
            return;
        if (mode_ == WorkerMode::Held)
        {
            sem_wait(&credits_);
            if (!running_)
                return;
        }
        if (requests_.Read(workBuffer_, size))
            Work(size, workBuffer_.data());
    }
}

void Worker::DeliverResponses()
{
    if (!iface_)
        return;
    std::uint32_t size = 0;
    while (true)
    {
        bool got;
        {
            // The host section ends before the callback, so the plug-in's own work_response runs
            // outside it.
            rt::HostSection hostWork;
            got = responses_ring_.Read(responseBuffer_, size);
        }
        if (!got)
            break;
        ++responses_;
        if (iface_->work_response)
            iface_->work_response(instance_, size, responseBuffer_.data());
    }
    if (iface_->end_run)
        iface_->end_run(instance_);
}

void Worker::Release(std::uint32_t count)
{
    released_ += count;
    for (std::uint32_t i = 0; i < count; ++i)
        sem_post(&credits_);
}

bool Worker::WaitIdle(double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    auto target = [this] {
        // With 3 accepted and 1 released, Held waits for only 1 job; the target is recomputed on
        // each pass.
        const std::uint64_t s = scheduled_.load();
        return mode_ == WorkerMode::Held ? std::min(s, released_.load()) : s;
    };
    while (worked_.load() < target())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace vorn::host
