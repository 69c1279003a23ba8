// Expected to FAIL: a probe engine allocates in its audio method, and the
// real-time check must say so from an ordinary unit test. CTest passes this
// program only when its output names the kind and the calling function
// (testhost/CMakeLists.txt); a check that let the allocation through would
// make the program pass, and CTest then fails it.
#include <gtest/gtest.h>

#include <vector>

#include "testhost/RtCheck.h"
#include "testhost/RtCheckExpect.h"

namespace vorn::host::rtcheck_probe {

// An engine whose audio method grows a buffer: the mistake the check exists for.
struct AllocatingProbe
{
    std::vector<float> history;

    __attribute__((noinline)) void Process(const float* in, int frames)
    {
        for (int i = 0; i < frames; ++i)
            history.push_back(in[i]);
    }
};

}  // namespace vorn::host::rtcheck_probe

namespace {

TEST(RtCheckProbe, AnAllocatingAudioMethodFailsTheCheck)
{
    VORN_REQUIRE_RT_CHECK();
    vorn::host::rtcheck_probe::AllocatingProbe probe;
    const std::vector<float> block(64, 0.25f);
    vorn::host::rt::Scope scope;
    probe.Process(block.data(), static_cast<int>(block.size()));
    EXPECT_TRUE(vorn::host::rt::Passes(scope.Close()));
}

}  // namespace
