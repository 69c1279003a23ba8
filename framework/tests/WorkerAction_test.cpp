/*
 * Follows a worker action from Request through its phases: work on the host's worker thread, the
 * response on the audio thread and, for an action with clean-up, a second exchange of the same
 * shape. The actions write each phase to a Journal, and the tests compare the names, their order
 * and in places the threads. FakeHost plays a threaded worker, a refusing one or none. A threaded
 * host needs AttachWorker before the first Request, and its replies wait until the test calls
 * DeliverResponses. Other tests call Lv2Plugin::work and work_response directly, with their own
 * message and respond function.
 */
#include "framework/tests/FakeHost.h"
#include "framework/tests/Probes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vorn::test;

namespace {

struct Journal
{
    // Add is called from the worker thread as well as from the test's own, and both append to the
    // same vector.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::thread::id>> entries;
    void Add(const char* what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.emplace_back(what, std::this_thread::get_id());
    }
    // Takes no lock, so call it only while the worker is idle, as the tests do after
    // WaitForWorkerIdle.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (auto& e : entries)
            names.push_back(e.first);
        return names;
    }
};

// Records which of the two endings follows the response: a completed clean-up, or one the host
// refused.
class Action : public Lv2Plugin::WorkerActionWithCleanup
{
public:
    Action(Lv2Plugin* plugin, Journal& journal) : WorkerActionWithCleanup(plugin), journal(journal) {}
    void OnWork() override { journal.Add("work"); }
    void OnResponse() override { journal.Add("response"); }
    void OnCleanup() override { journal.Add("cleanup"); }
    void OnCleanupComplete() override { journal.Add("cleanup-complete"); }
    void OnCleanupRefused() override { journal.Add("cleanup-refused"); }
    // A reference, so the journal has to outlive the action; the tests declare it first.
    Journal& journal;
};

// Has no clean-up, so its exchange ends with the response.
class PlainAction : public Lv2Plugin::WorkerAction
{
public:
    PlainAction(Lv2Plugin* plugin, Journal& journal) : WorkerAction(plugin), journal(journal) {}
    void OnWork() override { journal.Add("work"); }
    void OnResponse() override { journal.Add("response"); }
    Journal& journal;
};

// Asks the static function directly, so neither a descriptor nor a registration is needed.
const LV2_Worker_Interface* WorkerInterface()
{
    return static_cast<const LV2_Worker_Interface*>(Lv2Plugin::extension_data(LV2_WORKER__interface));
}

}  // namespace

TEST(WorkerAction, ThreadedWorkerRunsEveryPhaseInOrderOnItsThread)
{
    FakeHost host;
    host.workerMode = FakeHost::WorkerMode::Threaded;
    PlainProbe plugin(48000, "/b", host.Features());
    host.AttachWorker(&plugin, WorkerInterface());
    Journal journal;
    Action action(&plugin, journal);

    EXPECT_EQ(action.Request(), LV2_WORKER_SUCCESS);
    // The first delivery runs the response, which in turn requests the clean-up. The second
    // delivers the completion of that clean-up. Each round therefore has to wait for the worker
    // again and finds exactly one reply.
    for (int round = 0; round < 2; ++round)
    {
        host.WaitForWorkerIdle();
        EXPECT_EQ(host.DeliverResponses(), 1);
    }
    EXPECT_EQ(host.DeliverResponses(), 0);

    // The test's own thread plays the audio thread, since it makes the request and delivers the
    // replies.
    const auto audio = std::this_thread::get_id();
    const auto worker = host.WorkerThreadId();
    // An assertion that ends the test, because the four entries are indexed below.
    ASSERT_EQ(journal.Names(), (std::vector<std::string>{"work", "response", "cleanup", "cleanup-complete"}));
    EXPECT_EQ(journal.entries[0].second, worker);
    EXPECT_EQ(journal.entries[1].second, audio);
    EXPECT_EQ(journal.entries[2].second, worker);
    EXPECT_EQ(journal.entries[3].second, audio);
}

TEST(WorkerAction, MessageIsTheActionsAddress)
{
    FakeHost host;
    host.workerMode = FakeHost::WorkerMode::Threaded;
    PlainProbe plugin(48000, "/b", host.Features());
    Journal journal;
    PlainAction action(&plugin, journal);

    std::vector<uint8_t> sent;
    // Keeps a copy of the reply, so the test can compare its bytes and then hand them back as the
    // host would.
    auto respond = [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* out = static_cast<std::vector<uint8_t>*>(h);
        out->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        return LV2_WORKER_SUCCESS;
    };
    // The message is the value of this pointer, 8 bytes on a 64-bit platform, and not the object
    // it points to. That is why the address of the pointer is passed below.
    Lv2Plugin::WorkerAction* address = &action;
    EXPECT_EQ(Lv2Plugin::work(&plugin, respond, &sent, 8, &address), LV2_WORKER_SUCCESS);
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(std::memcmp(sent.data(), &address, 8), 0);
    EXPECT_EQ(Lv2Plugin::work_response(&plugin, 8, sent.data()), LV2_WORKER_SUCCESS);
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"work", "response"}));
    // A message too short to hold an address is refused, not read.
    EXPECT_EQ(Lv2Plugin::work(&plugin, respond, &sent, 4, &address), LV2_WORKER_ERR_UNKNOWN);
    EXPECT_EQ(Lv2Plugin::work_response(&plugin, 0, nullptr), LV2_WORKER_ERR_UNKNOWN);
}

TEST(WorkerAction, WithoutHostWorkerEveryPhaseRunsInsideRequest)
{
    // In its default mode the host offers no worker. Request then has to go through all the phases
    // itself before it returns, so nothing needs to be delivered.
    FakeHost host;
    PlainProbe plugin(48000, "/b", host.Features());
    Journal journal;
    Action action(&plugin, journal);
    EXPECT_EQ(action.Request(), LV2_WORKER_SUCCESS);
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"work", "response", "cleanup", "cleanup-complete"}));
    for (auto& e : journal.entries)
        EXPECT_EQ(e.second, std::this_thread::get_id());
}

TEST(WorkerAction, RefusedRequestReturnsTheHostsStatusAndRunsNothing)
{
    FakeHost host;
    host.workerMode = FakeHost::WorkerMode::Refusing;
    PlainProbe plugin(48000, "/b", host.Features());
    Journal journal;
    PlainAction action(&plugin, journal);
    // The host's own status comes back unchanged, so the caller can tell that no phase will
    // follow.
    EXPECT_EQ(action.Request(), LV2_WORKER_ERR_NO_SPACE);
    EXPECT_TRUE(journal.entries.empty());
}

// A host that takes the work but refuses the clean-up: the action hears of it
// in the response phase, so that it is not left waiting for a completion.
TEST(WorkerAction, ARefusedCleanUpIsReportedToTheAction)
{
    FakeHost host;
    host.workerMode = FakeHost::WorkerMode::Threaded;
    PlainProbe plugin(48000, "/b", host.Features());
    host.AttachWorker(&plugin, WorkerInterface());
    Journal journal;
    Action action(&plugin, journal);
    EXPECT_EQ(action.Request(), LV2_WORKER_SUCCESS);
    host.WaitForWorkerIdle();
    // Switched after the work is done and before its response is delivered. The first request has
    // thus been accepted, and the refusal meets the clean-up that is requested during the
    // response.
    host.workerMode = FakeHost::WorkerMode::Refusing;
    EXPECT_EQ(host.DeliverResponses(), 1);
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"work", "response", "cleanup-refused"}));
}

TEST(WorkerAction, OverridingPluginSeesEveryMessageAndItsStatusReachesTheHost)
{
    // Returns a different error from each override, so the statuses checked below can only have
    // come from the matching one.
    class OwnMessages : public PlainProbe
    {
    public:
        using PlainProbe::PlainProbe;
        std::vector<uint32_t> sizes;
        LV2_Worker_Status OnWork(LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t size,
                                 const void*) override
        {
            sizes.push_back(size);
            return LV2_WORKER_ERR_NO_SPACE;
        }
        LV2_Worker_Status OnWorkResponse(uint32_t size, const void*) override
        {
            sizes.push_back(size);
            return LV2_WORKER_ERR_UNKNOWN;
        }
    };
    FakeHost host;
    OwnMessages plugin(48000, "/b", host.Features());
    const char message[40] = "own request";
    // Neither 40 nor 3 bytes is the size of an address. The override still sees both messages, so
    // the size check for actions must not come before it. The respond function may be null because
    // this override does not call it.
    EXPECT_EQ(Lv2Plugin::work(&plugin, nullptr, nullptr, sizeof(message), message), LV2_WORKER_ERR_NO_SPACE);
    EXPECT_EQ(Lv2Plugin::work_response(&plugin, 3, message), LV2_WORKER_ERR_UNKNOWN);
    EXPECT_EQ(plugin.sizes, (std::vector<uint32_t>{40, 3}));
}

TEST(WorkerAction, AnExceptionInAPhaseDoesNotReachTheHost)
{
    class Throwing : public Lv2Plugin::WorkerAction
    {
    public:
        using WorkerAction::WorkerAction;
        void OnWork() override { throw std::runtime_error("disk on fire"); }
        void OnResponse() override {}
    };
    FakeHost host;
    PlainProbe plugin(48000, "/b", host.Features());
    Throwing action(&plugin);
    Lv2Plugin::WorkerAction* address = &action;
    // No respond function is given, because the exception ends the phase before a reply is due.
    // The host sees only an error status.
    EXPECT_EQ(Lv2Plugin::work(&plugin, nullptr, nullptr, 8, &address), LV2_WORKER_ERR_UNKNOWN);
    // Ends the test when the log is empty, since back() on an empty vector is undefined.
    ASSERT_FALSE(host.logLines.empty());
    EXPECT_NE(host.logLines.back().text.find("disk on fire"), std::string::npos);
}

// A host whose respond refuses a reply: the reply is kept and reaches the
// action at the start of the next block, reported once, and the next
// exchange runs through the host as usual.
TEST(WorkerAction, ARefusedReplyArrivesAtTheNextBlockAndTheNextRequestWorks)
{
    FakeHost host;
    host.workerMode = FakeHost::WorkerMode::Threaded;
    PlainProbe plugin(48000, "/b", host.Features());
    host.AttachWorker(&plugin, WorkerInterface());
    Journal journal;
    PlainAction action(&plugin, journal);

    // One refusal for each of the two exchanges below, so neither reply reaches the host's queue
    // and both deliveries return 0.
    host.RefuseReplies(2);
    for (int exchange = 0; exchange < 2; ++exchange)
    {
        ASSERT_EQ(action.Request(), LV2_WORKER_SUCCESS);
        host.WaitForWorkerIdle();
        EXPECT_EQ(host.DeliverResponses(), 0);
    }
    // Both work phases are done and no response has run, so two replies are being kept at the same
    // time.
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"work", "work"}));
    // One block hands over both kept replies, on the thread that calls run.
    Lv2Plugin::run(&plugin, 64);
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"work", "work", "response", "response"}));
    EXPECT_EQ(journal.entries[2].second, std::this_thread::get_id());
    // A reply is handed over once, so a second block adds nothing and the journal stays at 4
    // entries.
    Lv2Plugin::run(&plugin, 64);
    EXPECT_EQ(journal.entries.size(), 4u);

    // The host accepts replies again, so this exchange is delivered in the usual way and adds work
    // and response, which makes 6 entries.
    ASSERT_EQ(action.Request(), LV2_WORKER_SUCCESS);
    host.WaitForWorkerIdle();
    EXPECT_EQ(host.DeliverResponses(), 1);
    EXPECT_EQ(journal.entries.size(), 6u);

    // Each line that contains the text adds 1. Two replies were refused, but a single report is
    // expected, so a host that keeps refusing does not fill the log.
    int reports = 0;
    for (const auto& line : host.logLines)
        reports += line.text.find("refused a worker reply") != std::string::npos;
    EXPECT_EQ(reports, 1);
}

// A plug-in that overrides OnWork: its own replies are kept the same way.
TEST(WorkerAction, ARefusedReplyOfAnOverridingPluginIsKept)
{
    FakeHost host;
    host.workerMode = FakeHost::WorkerMode::Threaded;
    PlainProbe plugin(48000, "/b", host.Features());
    Journal journal;
    PlainAction action(&plugin, journal);
    auto refuse = [](LV2_Worker_Respond_Handle, uint32_t, const void*) { return LV2_WORKER_ERR_NO_SPACE; };
    Lv2Plugin::WorkerAction* address = &action;
    // The status is success although respond refused, because the reply is not lost: the next run
    // delivers it.
    EXPECT_EQ(Lv2Plugin::work(&plugin, refuse, nullptr, 8, &address), LV2_WORKER_SUCCESS);
    Lv2Plugin::run(&plugin, 64);
    EXPECT_EQ(journal.Names(), (std::vector<std::string>{"work", "response"}));
}
