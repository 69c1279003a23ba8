// The seam bundle (build/lv2-seams): the shipped plug-ins linked with the
// test-only twins, so that library-level seams reach them. Its plug-ins run on
// the host's test clock, and the environment's failure injection reaches them;
// the shipped bundle ignores both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/Uris.h"
#include "plugins/amp/ToneStack.ports.h"
#include "plugins/effects/equalisers/VornParametricEq.ports.h"
#include "testhost/PluginInstance.h"

namespace vorn::host::test {
namespace {

const std::string kToneStack = tone_stack_ports::kPlugin.uri;

#define VORN_REQUIRE_SEAM_BUNDLE_DIR(dir)                                                                              \
    if (!std::filesystem::exists(std::filesystem::path(dir) / "manifest.ttl"))                                         \
    GTEST_SKIP() << "bundle not laid out: " << (dir) << " (configure with -DVORN_SEAM_BUNDLE=ON)"

std::size_t ResponseCurves(const PluginInstance& p)
{
    std::size_t n = 0;
    for (const Notification& note : p.Notifications())
        n += note.property == uris::kFrequencyResponseVector;
    return n;
}

// Sets an environment variable for one test.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnvironment() { unsetenv(name_); }

private:
    const char* name_;
};

// After 100 blocks of audio, `symbol` set to `value` and 50 blocks without
// frames: the response curve is drawn only once 100 ms of the host's clock
// have passed.
void ExpectTheCurveWaitsForTheHostsClock(const std::string& uri, const char* symbol, float value)
{
    Host host({VORN_SEAM_BUNDLE});
    InstanceOptions options;
    options.testClock = true;
    PluginInstance p(host, uri, options);
    for (int b = 0; b < 100; ++b)
        p.Run(64);
    p.ClearNotifications();

    p.SetControl(symbol, value);
    for (int b = 0; b < 50; ++b)
        p.Run(0);
    EXPECT_EQ(ResponseCurves(p), 0u) << "the host's clock has not moved";
    host.Clock().Advance(99'000'000);
    p.Run(0);
    EXPECT_EQ(ResponseCurves(p), 0u) << "99 ms of the host's clock";
    host.Clock().Advance(2'000'000);
    p.Run(0);
    EXPECT_EQ(ResponseCurves(p), 1u) << "101 ms of the host's clock";
}

// Blocks without frames: the tone stack shows a change once its 100 ms
// wall-clock hold-off has passed, and in the seam bundle that is the host's
// clock, which stands still unless the test moves it.
TEST(SeamBundle, TheHostsTestClockDrivesThePlugInsTime)
{
    VORN_REQUIRE_SEAM_BUNDLE_DIR(VORN_SEAM_BUNDLE);
    ExpectTheCurveWaitsForTheHostsClock(kToneStack, "mid", 0.9f);
}

// The same for the parametric equaliser: a band changed with no audio
// running is drawn once 100 ms of the host's clock have passed.
TEST(SeamBundle, TheParametricEqualiserWaitsForTheHostsClockWithoutAudio)
{
    VORN_REQUIRE_SEAM_BUNDLE_DIR(VORN_SEAM_BUNDLE);
    ExpectTheCurveWaitsForTheHostsClock(parametric_eq_ports::kPlugin.uri, "band1_gain", 6.0f);
}

TEST(SeamBundle, FailureInjectionFromTheEnvironmentReachesThePlugIns)
{
    VORN_REQUIRE_SEAM_BUNDLE_DIR(VORN_SEAM_BUNDLE);
    Host host({VORN_SEAM_BUNDLE});
    {
        ScopedEnvironment fail("VORN_SEAM_FAIL_INSTANTIATE", kToneStack);
        EXPECT_THROW(PluginInstance(host, kToneStack), std::runtime_error);
    }
    EXPECT_NO_THROW(PluginInstance(host, kToneStack));
}

// Only the twins read the seams' variables: the shipped bundle ignores them.
TEST(SeamBundle, TheShippedBundleIgnoresTheSeamVariables)
{
    VORN_REQUIRE_SEAM_BUNDLE_DIR(VORN_MAIN_BUNDLE);
    Host host({VORN_MAIN_BUNDLE});
    ScopedEnvironment fail("VORN_SEAM_FAIL_INSTANTIATE", "*");
    EXPECT_NO_THROW(PluginInstance(host, kToneStack));
}

}  // namespace
}  // namespace vorn::host::test
