// The real-time check as a unit test uses it: an engine's audio method called
// inside an rt::Scope. Each forbidden kind is caught and its calling function
// named; nothing outside the scope or on another thread is counted.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testhost/RtCheck.h"
#include "testhost/RtCheckExpect.h"

// Outside an anonymous namespace and not inlined, so that the program exports
// them and the report can name them.
namespace vorn::host::rtcheck_test {

struct Engine
{
    std::vector<void*> blocks;
    std::unique_ptr<int> held;
    std::mutex lock;

    __attribute__((noinline)) void ProcessAndNew() { held.reset(new int(1)); }
    __attribute__((noinline)) void ProcessAndMalloc() { blocks.push_back(std::malloc(64)); }
    __attribute__((noinline)) void ProcessAndLock() { std::lock_guard guard(lock); }
    __attribute__((noinline)) void ProcessAndOpen()
    {
        if (std::FILE* f = std::fopen("/dev/null", "r"))
            std::fclose(f);
    }
    __attribute__((noinline)) void ProcessAndSleep()
    {
        const timespec zero{0, 0};
        nanosleep(&zero, nullptr);
    }
    __attribute__((noinline)) void ProcessQuietly(float* samples, int n)
    {
        for (int i = 0; i < n; ++i)
            samples[i] *= 0.5f;
    }

    ~Engine()
    {
        for (void* b : blocks)
            std::free(b);
    }
};

}  // namespace vorn::host::rtcheck_test

namespace vorn::host::test {
namespace {

using rtcheck_test::Engine;

struct ForbiddenCase
{
    const char* name;
    void (Engine::*process)();
    rt::Kind kind;
    const char* function;
};

TEST(RtCheckScope, CatchesEachKindAndNamesTheCallingFunction)
{
    VORN_REQUIRE_RT_CHECK();
    const ForbiddenCase cases[] = {
        {"new", &Engine::ProcessAndNew, rt::Kind::New, "ProcessAndNew"},
        {"malloc", &Engine::ProcessAndMalloc, rt::Kind::Malloc, "ProcessAndMalloc"},
        {"mutex", &Engine::ProcessAndLock, rt::Kind::Mutex, "ProcessAndLock"},
        {"file", &Engine::ProcessAndOpen, rt::Kind::FileIo, "ProcessAndOpen"},
        {"sleep", &Engine::ProcessAndSleep, rt::Kind::Sleep, "ProcessAndSleep"},
    };
    for (const ForbiddenCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Engine engine;
        rt::Scope scope;
        (engine.*c.process)();
        const rt::Report r = scope.Close();
        EXPECT_GE(r.Count(c.kind), 1u) << r.Text();
        EXPECT_FALSE(rt::Passes(r));
        EXPECT_NE(r.Text().find(c.function), std::string::npos) << "the calling function is named: " << r.Text();
    }
}

TEST(RtCheckScope, APermittedKindPassesAndOthersStillFail)
{
    VORN_REQUIRE_RT_CHECK();
    Engine engine;
    rt::Scope scope;
    engine.ProcessAndLock();
    const rt::Report r = scope.Close();
    EXPECT_TRUE(rt::Passes(r, {rt::Kind::Mutex}));
    EXPECT_FALSE(rt::Passes(r, {rt::Kind::Malloc}));
}

// Heap allocation is seen in every build, sanitizer builds included.
TEST(RtCheckScope, SeesHeapAllocationInEveryBuild)
{
    ASSERT_TRUE(rt::SeesAllocations());
    Engine engine;
    rt::Scope scope;
    engine.ProcessAndMalloc();
    EXPECT_GE(scope.Close().Allocations(), 1u);
}

TEST(RtCheckScope, CountsNothingOutsideTheScopeOrOnOtherThreads)
{
    Engine engine, other;
    engine.ProcessAndMalloc();
    std::vector<float> samples(256, 1.0f);
    std::atomic<int> step{0};
    std::thread worker([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        other.ProcessAndMalloc();  // while the scope is open, on another thread
        step.store(2);
    });
    rt::Scope scope;
    step.store(1);
    engine.ProcessQuietly(samples.data(), static_cast<int>(samples.size()));
    while (step.load() != 2)
    {}
    const rt::Report inside = scope.Close();
    engine.ProcessAndMalloc();
    const rt::Report after = scope.Close();
    worker.join();
    EXPECT_TRUE(rt::Passes(inside));
    EXPECT_EQ(after.Total(), 0u) << after.Text();
}

}  // namespace
}  // namespace vorn::host::test
