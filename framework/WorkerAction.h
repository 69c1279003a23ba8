// A unit of LV2 worker work owned by a plug-in. The worker message is the
// 8 bytes of the action's own address, so the action must not move and must
// outlive the exchange. Phases: OnWork [worker], OnResponse [audio]; with
// clean-up also OnCleanup [worker] and OnCleanupComplete [audio], so that what
// OnResponse swapped out is destroyed off the audio thread.
#pragma once

#include "framework/Lv2Plugin.h"

namespace plexa::lv2_plugin {

class Lv2Plugin::WorkerAction
{
public:
    // A plug-in with worker actions lists the worker in its Turtle, so the
    // framework may also use the worker to write the audio thread's log.
    explicit WorkerAction(Lv2Plugin* plugin) : self(this), plugin(plugin)
    {
        if (plugin)
            plugin->usesWorker = true;
    }
    WorkerAction(const WorkerAction&) = delete;
    WorkerAction& operator=(const WorkerAction&) = delete;
    virtual ~WorkerAction() = default;

    virtual void OnWork() = 0;
    virtual void OnResponse() = 0;
    virtual void Response();

    // [audio] Schedules the action with the host's worker and returns the
    // host's status; without a host worker every phase runs here and now.
    // A refused request does not run: the caller clears its in-flight flag
    // and asks again later.
    LV2_Worker_Status Request();

    // [worker] OnWork, then the response message through the host.
    LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle);

private:
    friend class Lv2Plugin;
    WorkerAction* self;

protected:
    Lv2Plugin* plugin;
};

class Lv2Plugin::WorkerActionWithCleanup : public Lv2Plugin::WorkerAction
{
public:
    explicit WorkerActionWithCleanup(Lv2Plugin* plugin) : WorkerAction(plugin), cleanupWorker(plugin, this) {}

    virtual void OnCleanup() {}
    virtual void OnCleanupComplete() {}
    // [audio] The host refused the clean-up request: OnCleanup and
    // OnCleanupComplete will not run for this exchange, so an action that
    // waits for them settles here instead.
    virtual void OnCleanupRefused() {}
    void Response() override;

    class CleanupWorker : public WorkerAction
    {
    public:
        CleanupWorker(Lv2Plugin* plugin, WorkerActionWithCleanup* owner) : WorkerAction(plugin), owner(owner) {}
        void OnWork() override { owner->OnCleanup(); }
        void OnResponse() override { owner->OnCleanupComplete(); }

    private:
        WorkerActionWithCleanup* owner;
    };

private:
    CleanupWorker cleanupWorker;
};

}  // namespace plexa::lv2_plugin
