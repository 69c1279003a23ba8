// The host's worker in each mode, against a stand-in worker interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testhost/Worker.h"

namespace vorn::host::test {
namespace {

// Records what the worker calls. The vectors have no lock, so in threaded use a test must wait for
// the worker to be idle before it reads what a job wrote.
struct FakePlugin
{
    std::vector<std::string> worked, responses;
    std::vector<std::thread::id> workThreads;
    int endRuns = 0;
};

LV2_Worker_Status Work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh, uint32_t size,
                       const void* data)
{
    auto* f = static_cast<FakePlugin*>(h);
    std::string msg(static_cast<const char*>(data), size);
    f->worked.push_back(msg);
    f->workThreads.push_back(std::this_thread::get_id());
    // The reply is a local string that ends with this call, so the responses checked later depend
    // on respond having copied the bytes.
    const std::string reply = "done " + msg;
    return respond(rh, static_cast<uint32_t>(reply.size()), reply.data());
}
LV2_Worker_Status Response(LV2_Handle h, uint32_t size, const void* data)
{
    static_cast<FakePlugin*>(h)->responses.emplace_back(static_cast<const char*>(data), size);
    return LV2_WORKER_SUCCESS;
}
LV2_Worker_Status EndRun(LV2_Handle h)
{
    ++static_cast<FakePlugin*>(h)->endRuns;
    return LV2_WORKER_SUCCESS;
}
const LV2_Worker_Interface kIface{Work, Response, EndRun};

// Calls through the feature's function pointer, as a plug-in would. The worker must offer a
// feature, so this cannot be used with WorkerMode::None.
LV2_Worker_Status Schedule(Worker& w, const std::string& msg)
{
    return w.Feature()->schedule_work(w.Feature()->handle, static_cast<uint32_t>(msg.size()), msg.data());
}

TEST(Worker, ThreadedRunsJobsOffTheCallingThreadAndAnswersInOrder)
{
    FakePlugin f;
    Worker w(WorkerMode::Threaded);
    w.Attach(&f, &kIface);
    for (const char* m : {"a", "b", "c"})
        EXPECT_EQ(Schedule(w, m), LV2_WORKER_SUCCESS);
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_TRUE(f.responses.empty()) << "responses wait for the audio thread";
    // Responses are handed over on the calling thread. All three arrive in this one call, followed
    // by a single EndRun, which is why endRuns is 1 and not 3.
    w.DeliverResponses();
    EXPECT_EQ(f.worked, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(f.responses, (std::vector<std::string>{"done a", "done b", "done c"}));
    EXPECT_NE(f.workThreads[0], std::this_thread::get_id());
    EXPECT_EQ(f.endRuns, 1);
}

TEST(Worker, SynchronousWorksAtOnceAndAnswersAfterRun)
{
    FakePlugin f;
    Worker w(WorkerMode::Synchronous);
    w.Attach(&f, &kIface);
    Schedule(w, "x");
    // No WaitIdle is needed here: the job has run inside schedule_work, on this thread. Only its
    // response is kept back until DeliverResponses.
    EXPECT_EQ(f.worked, std::vector<std::string>{"x"});
    EXPECT_EQ(f.workThreads[0], std::this_thread::get_id());
    EXPECT_TRUE(f.responses.empty());
    w.DeliverResponses();
    EXPECT_EQ(f.responses, std::vector<std::string>{"done x"});
}

TEST(Worker, NoneOffersNoFeatureAndRefusingRefuses)
{
    Worker none(WorkerMode::None);
    // The two modes fail differently: None gives the plug-in no feature to call, while Refusing
    // gives it one whose schedule_work returns an error and never reaches Work.
    EXPECT_EQ(none.Feature(), nullptr);
    FakePlugin f;
    Worker refusing(WorkerMode::Refusing);
    refusing.Attach(&f, &kIface);
    EXPECT_EQ(Schedule(refusing, "r"), LV2_WORKER_ERR_NO_SPACE);
    EXPECT_EQ(refusing.Refused(), 1u);
    EXPECT_TRUE(f.worked.empty());
}

TEST(Worker, HeldRequestsWaitForRelease)
{
    FakePlugin f;
    Worker w(WorkerMode::Held);
    w.Attach(&f, &kIface);
    Schedule(w, "1");
    Schedule(w, "2");
    // Gives a worker thread time to run a job it should be holding; without the pause the next
    // check could pass merely by being early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(f.worked.empty());
    w.Release(1);
    // WaitIdle returns although "2" is still held, so it waits only for released requests.
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(f.worked, std::vector<std::string>{"1"});
    w.Release(1);
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(f.worked, (std::vector<std::string>{"1", "2"}));
}

TEST(Worker, AFullQueueRefusesInsteadOfBlocking)
{
    FakePlugin f;
    // The queue is given room for 64 bytes. One 40-byte message fits, but a second would need 80,
    // so it is refused and counted in Refused, not in Scheduled.
    Worker w(WorkerMode::Held, 64);
    w.Attach(&f, &kIface);
    const std::string big(40, 'z');
    EXPECT_EQ(Schedule(w, big), LV2_WORKER_SUCCESS);
    EXPECT_EQ(Schedule(w, big), LV2_WORKER_ERR_NO_SPACE);
    EXPECT_EQ(w.Scheduled(), 1u);
    EXPECT_EQ(w.Refused(), 1u);
    w.Release(1);
    ASSERT_TRUE(w.WaitIdle());
    EXPECT_EQ(Schedule(w, big), LV2_WORKER_SUCCESS) << "room again once worked";
}

}  // namespace
}  // namespace vorn::host::test
