// The real-time check catches what the misbehaving probe does in run, names
// it, and counts nothing outside run or off the audio thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "testhost/RtCheck.h"
#include "testhost/RtCheckExpect.h"
#include "testhost/probes/ProbeMisbehave.ports.h"
#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

namespace pm = probes::misbehave;

struct FaultCase
{
    int fault;
    rt::Kind kind;
    const char* function;
};

TEST(RtCheck, CatchesEachKindOfFaultInRun)
{
    VORN_REQUIRE_RT_CHECK();
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    const FaultCase cases[] = {
        {pm::kMalloc, rt::Kind::Malloc, "malloc"},
        // The plug-in carries its own (static) C++ library, whose operator new
        // reaches the host's allocator as malloc.
        {pm::kNew, rt::Kind::Malloc, "malloc"},
        {pm::kMutex, rt::Kind::Mutex, "pthread_mutex_lock"},
        {pm::kFile, rt::Kind::FileIo, "open"},
        {pm::kSleep, rt::Kind::Sleep, "nanosleep"},
        {pm::kCondVar, rt::Kind::CondVar, "pthread_cond_signal"},
        {pm::kProcess, rt::Kind::Process, "system"},
        {pm::kLog, rt::Kind::Log, "log:vprintf"},
    };
    for (const FaultCase& c : cases)
    {
        SCOPED_TRACE(c.function);
        PluginInstance p(host, std::string(pm::kPlugin.uri));
        p.SetControl("fault", static_cast<float>(c.fault));
        p.Activate();
        rt::Reset();
        RunBlocks(p, 3, 64);
        const rt::Report r = rt::Snapshot();
        EXPECT_GE(r.Count(c.kind), 3u) << r.Text();
        ASSERT_FALSE(r.samples.empty());
        EXPECT_STREQ(r.samples.front().function, c.function);
        EXPECT_NE(r.Text().find("vornkit-test.so"), std::string::npos) << "the caller is named: " << r.Text();
    }
}

// log:Trace is the one message the log extension allows from run.
TEST(RtCheck, ATraceMessageFromRunCountsNothing)
{
    VORN_REQUIRE_RT_CHECK();
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    PluginInstance p(host, std::string(pm::kPlugin.uri));
    p.SetControl("fault", static_cast<float>(pm::kTrace));
    p.Activate();
    rt::Reset();
    RunBlocks(p, 3, 64);
    EXPECT_EQ(rt::Snapshot().Total(), 0u) << rt::Snapshot().Text();
    EXPECT_TRUE(host.Log().Contains(LogLevel::Trace, "probe-misbehave: traced from run"));
}

TEST(RtCheck, AWellBehavedRunCountsNothing)
{
    VORN_REQUIRE_RT_CHECK();
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    PluginInstance p(host, std::string(pm::kPlugin.uri));
    p.Activate();
    rt::Reset();
    RunBlocks(p, 100, 256);
    EXPECT_EQ(rt::Snapshot().Total(), 0u) << rt::Snapshot().Text();
}

TEST(RtCheck, CountsOnlyOnTheAudioThreadInsideRun)
{
    VORN_REQUIRE_RT_CHECK();
    rt::Reset();
    void* p = std::malloc(32);
    std::free(p);
    {
        rt::AudioSection audio;
        std::thread other([] {
            void* q = std::malloc(32);
            std::free(q);
        });
        other.join();  // the join itself is the audio thread's doing
        rt::HostSection host;
        std::mutex m;
        std::lock_guard lock(m);
    }
    const rt::Report r = rt::Snapshot();
    EXPECT_EQ(r.Count(rt::Kind::Malloc), 0u) << r.Text();
    EXPECT_EQ(r.Count(rt::Kind::Mutex), 0u) << r.Text();
    EXPECT_EQ(r.Count(rt::Kind::Thread), 2u) << "create and join: " << r.Text();
}

}  // namespace
}  // namespace vorn::host::test
