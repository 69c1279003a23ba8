// Worker actions and the default routing of worker messages to them.
#include "framework/WorkerAction.h"

#include <cstring>

namespace plexa::lv2_plugin {

namespace {

// The message is the 8 bytes of the action's address.
Lv2Plugin::WorkerAction* ActionFromMessage(uint32_t size, const void* data)
{
    if (size < sizeof(void*) || !data)
        return nullptr;
    Lv2Plugin::WorkerAction* action;
    // Copied rather than cast, because the message bytes need not be aligned for a pointer. Only
    // the address travels, so the action must outlive its job.
    std::memcpy(&action, data, sizeof(action));
    return action;
}

}  // namespace

// With a host scheduler the job is queued and the status says whether it was accepted. Without
// one, work and response both run here, on the caller's thread, before the call returns, and the
// in-flight count is not touched.
LV2_Worker_Status Lv2Plugin::WorkerAction::Request()
{
    if (plugin->schedule)
    {
        // Counted first: a synchronous host answers inside the call.
        plugin->workerJobsInFlight.fetch_add(1, std::memory_order_acq_rel);
        const LV2_Worker_Status status = plugin->schedule->schedule_work(plugin->schedule->handle, sizeof(self), &self);
        // A refused job will get no reply, so its count is taken back at once.
        if (status != LV2_WORKER_SUCCESS)
            plugin->workerJobsInFlight.fetch_sub(1, std::memory_order_acq_rel);
        return status;
    }
    OnWork();
    Response();
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Plugin::WorkerAction::Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle)
{
    OnWork();
    return respond(handle, sizeof(self), &self);
}

void Lv2Plugin::WorkerAction::Response()
{
    OnResponse();
}

void Lv2Plugin::WorkerActionWithCleanup::Response()
{
    WorkerAction::Response();
    // Requested after the response has finished, so the cleanup's work cannot run ahead of it.
    if (cleanupWorker.Request() != LV2_WORKER_SUCCESS)
        OnCleanupRefused();
}

LV2_Worker_Status Lv2Plugin::OnWork(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                    uint32_t size, const void* data)
{
    WorkerAction* action = ActionFromMessage(size, data);
    if (!action)
        return LV2_WORKER_ERR_UNKNOWN;
    action->OnWork();
    return respond(handle, sizeof(action->self), &action->self);
}

// Has the signature of a host respond function, with a RespondRoute as its handle, so it can stand
// in for the host's own. A reply that was kept is reported as success, since it will still be
// delivered; the host's error comes back only when keeping fails too.
LV2_Worker_Status Lv2Plugin::RespondOrKeep(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    const auto* route = static_cast<const RespondRoute*>(handle);
    const LV2_Worker_Status status = route->respond(route->handle, size, data);
    if (status == LV2_WORKER_SUCCESS)
        return status;
    Lv2Plugin* plugin = route->plugin;
    if (!plugin->keptReplies || !plugin->keptReplies->Keep(size, data))
    {
        plugin->LogError("The host refused a worker reply (%d), and it could not be kept.\n", static_cast<int>(status));
        return status;
    }
    // Once per instance: a host that refuses every reply would fill the log.
    if (!plugin->refusedReplyReported.exchange(true, std::memory_order_relaxed))
        plugin->LogWarning("The host refused a worker reply (%d); it is taken at the next block.\n",
                           static_cast<int>(status));
    return LV2_WORKER_SUCCESS;
}

// Needs keptReplies to be set. The count drops before the response runs, because a response may
// request a new job: with one job in flight it goes to 0, and a cleanup request then raises it to
// 1.
void Lv2Plugin::DeliverKeptReplies()
{
    keptReplies->DeliverAll([this](uint32_t size, const void* data) {
        // A kept reply ends its job as one the host delivered would.
        if (workerJobsInFlight.load(std::memory_order_acquire) > 0)
            workerJobsInFlight.fetch_sub(1, std::memory_order_acq_rel);
        OnWorkResponse(size, data);
    });
}

LV2_Worker_Status Lv2Plugin::OnWorkResponse(uint32_t size, const void* data)
{
    WorkerAction* action = ActionFromMessage(size, data);
    if (!action)
        return LV2_WORKER_ERR_UNKNOWN;
    // Calls Response rather than OnResponse, as that is where WorkerActionWithCleanup adds its
    // cleanup request.
    action->Response();
    return LV2_WORKER_SUCCESS;
}

}  // namespace plexa::lv2_plugin
