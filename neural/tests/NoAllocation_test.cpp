// Process runs on the audio thread: it must not allocate or lock. This
// program replaces the allocation functions and the mutex lock with counting
// versions that count only while armed, on the arming thread.
#include "neural/RTNeural.h"
#include "neural/tests/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool armed = false;
thread_local int allocations = 0;
thread_local int locks = 0;

void Count()
{
    if (armed)
        ++allocations;
}

}  // namespace

void* operator new(std::size_t n)
{
    Count();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    Count();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept
{
    return operator new(n, t);
}
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n, std::align_val_t a)
{
    Count();
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(a), n ? n : 1) != 0)
        throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return operator new(n, a);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t n)
{
    Count();
    return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b)
{
    Count();
    return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n)
{
    Count();
    return __libc_realloc(p, n);
}
}
#endif

using LockFn = int (*)(pthread_mutex_t*);
static LockFn realLock = nullptr;
extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    if (!realLock)
        realLock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (armed)
        ++locks;
    return realLock(m);
}

namespace vorn::test {
namespace {

struct Armed
{
    Armed()
    {
        allocations = 0;
        locks = 0;
        armed = true;
    }
    ~Armed() { armed = false; }
};

class NoAllocation : public testing::TestWithParam<const char*>
{};

TEST_P(NoAllocation, ProcessAllocatesNothingAndTakesNoLock)
{
    const auto path = SharedModel(GetParam());
    VORN_REQUIRE_SHARED_MODEL(path);
    auto model = LoadLikePlugin(path, 64, 1.0f);
    std::vector<float> in(5000), out(5000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * static_cast<float>((i * 7919) % 200) / 200.0f - 0.15f;
    int a = 0, l = 0;
    {
        Armed guard;
        // Host blocks of several lengths, including one longer than the maximum.
        for (size_t block : {1, 7, 64, 128, 1000})
            for (size_t done = 0; done + block <= in.size() && done < 3000; done += block)
                model->Process(in.data() + done, out.data() + done, block);
        model->Process(in.data(), out.data(), 0);
        a = allocations;
        l = locks;
    }
    EXPECT_EQ(a, 0);
    EXPECT_EQ(l, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, NoAllocation,
                         testing::Values("nam/wavenet_a1_standard.nam", "nam/wavenet.nam", "nam/BossWN-nano.nam",
                                         "nam/lstm.nam", "nam/BossLSTM-2x8.nam", "keras/rtneural_lstm_1d.json",
                                         "nam/A2.nam", "nam/wavenet_a2_max.nam", "nam/wavenet_condition_dsp.nam",
                                         "nam/slimmable_container.nam"));

TEST(NoAllocation, LstmLayerForward)
{
    RTNeural::LSTMLayerT<float, 3, 40> lstm;
    RTNeural::DenseT<float, 40, 1> dense;
    float input[3] = {0.1f, 0.5f, 0.5f};
    int a = 0;
    {
        Armed guard;
        for (int i = 0; i < 100; ++i)
        {
            lstm.forward(input);
            dense.forward(lstm.outs);
        }
        a = allocations;
    }
    EXPECT_EQ(a, 0);
}

// Changing the size switches submodel or width without allocating.
TEST(NoAllocation, QualityScalingSwitch)
{
    for (const char* file : {"nam/A2.nam", "nam/slimmable_wavenet.nam", "nam/slimmable_container.nam"})
    {
        const auto path = SharedModel(file);
        VORN_REQUIRE_SHARED_MODEL(path);
        auto model = LoadLikePlugin(path, 64, 1.0f);
        std::vector<float> in(64, 0.1f), out(64);
        int a = 0;
        {
            Armed guard;
            for (float size : {0.0f, 0.3f, 0.5f, 1.0f, 0.2f, -1.0f, 2.0f})
            {
                model->SetQualityScaleFactor(size);
                model->Process(in.data(), out.data(), in.size());
            }
            a = allocations;
        }
        EXPECT_EQ(a, 0) << file;
    }
}

// The hooks themselves work (otherwise the tests above prove nothing).
TEST(NoAllocation, HooksCount)
{
    int a = 0;
    {
        Armed guard;
        auto* p = new std::vector<float>(10);
        delete p;
        a = allocations;
    }
    EXPECT_GE(a, 2);
}

}  // namespace
}  // namespace vorn::test
