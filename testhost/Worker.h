// worker:schedule for one plug-in instance, in the modes real hosts show and
// tests need:
//   Threaded    - jobs run on a worker thread; responses reach the plug-in on
//                 the audio thread after the next run (jalv);
//   Synchronous - a job runs inside schedule_work on the calling thread, its
//                 response after run (a host without worker threads);
//   None        - no worker:schedule feature at all (lv2file, ffmpeg, lv2bench);
//   Refusing    - every request is refused with LV2_WORKER_ERR_NO_SPACE;
//   Held        - requests wait until the test releases them (Release), then
//                 run on the worker thread.
// In any mode the worker can also refuse the next N requests and then go on
// as its mode says (RefuseNext), for plug-ins that must ask again later, or
// refuse the next N replies (RefuseRepliesNext).
// schedule_work and the response delivery neither allocate nor lock.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "testhost/MessageRing.h"

namespace vorn::host {

enum class WorkerMode
{
    Threaded,
    Synchronous,
    None,
    Refusing,
    Held
};

const char* WorkerModeName(WorkerMode mode);
bool ParseWorkerMode(const char* text, WorkerMode& mode);

class Worker
{
public:
    explicit Worker(WorkerMode mode, std::uint32_t ringBytes = 1 << 16);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    WorkerMode Mode() const { return mode_; }
    // The feature data, null in None mode.
    LV2_Worker_Schedule* Feature() { return mode_ == WorkerMode::None ? nullptr : &schedule_; }

    // After instantiation: the plug-in and its worker interface (may be null).
    void Attach(LV2_Handle instance, const LV2_Worker_Interface* iface);

    // [audio] Hands queued responses to work_response, then calls end_run.
    void DeliverResponses();

    // Refuses the next `count` requests with LV2_WORKER_ERR_NO_SPACE, then
    // accepts again as the mode says (replaces any count still left).
    void RefuseNext(std::uint32_t count) { refuseNext_ = count; }
    // The next `count` replies the plug-in's work sends back are refused
    // (LV2_WORKER_ERR_NO_SPACE), as by a host whose response ring is full.
    void RefuseRepliesNext(std::uint32_t count) { refuseReplies_ = count; }

    // [audio] `hook(context)` runs at the start of every schedule_work, on
    // the thread that schedules, before the request is taken or refused: a
    // test's stand-in for a host that stops or cancels that thread there.
    // Null removes it; set it while no block runs.
    void SetScheduleHook(void (*hook)(void* context), void* context)
    {
        scheduleHook_ = hook;
        scheduleHookContext_ = context;
    }

    // Held mode: lets `count` waiting requests run.
    void Release(std::uint32_t count = 1);

    // Waits until every accepted request has been worked (held ones excepted);
    // false on timeout.
    bool WaitIdle(double timeoutSeconds = 10.0);

    // Stops the worker thread (before the plug-in is cleaned up).
    void Stop();

    std::uint64_t Scheduled() const { return scheduled_; }
    std::uint64_t Refused() const { return refused_; }
    std::uint64_t Worked() const { return worked_; }
    std::uint64_t Responses() const { return responses_; }
    std::uint64_t Pending() const { return scheduled_ - worked_; }
    std::thread::id WorkerThread() const { return workerId_; }

private:
    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data);
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data);
    void Work(std::uint32_t size, const void* data);
    void ThreadMain();

    WorkerMode mode_;
    LV2_Worker_Schedule schedule_;
    LV2_Handle instance_ = nullptr;
    const LV2_Worker_Interface* iface_ = nullptr;
    MessageRing requests_;
    MessageRing responses_ring_;
    std::vector<std::uint8_t> workBuffer_;
    std::vector<std::uint8_t> responseBuffer_;
    sem_t wake_;
    sem_t credits_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::thread::id workerId_;
    std::atomic<std::uint64_t> scheduled_{0}, refused_{0}, worked_{0}, responses_{0}, released_{0};
    std::atomic<std::uint32_t> refuseNext_{0};
    std::atomic<std::uint32_t> refuseReplies_{0};
    void (*scheduleHook_)(void*) = nullptr;
    void* scheduleHookContext_ = nullptr;
};

}  // namespace vorn::host
