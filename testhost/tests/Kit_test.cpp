// The test kit's own checks: each fails on the plug-in it exists to catch (a
// run that throws, a run that allocates, a table the Turtle does not match),
// permissions hold a kind of call to its bound per block, a refused worker
// request is asked again on a later block, and a raw patch:Set arrives as
// given.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "testhost/probes/ProbeMisbehave.ports.h"
#include "testhost/probes/ProbePassThrough.ports.h"
#include "testhost/probes/ProbeState.ports.h"
#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

namespace pm = probes::misbehave;
namespace ps = probes::state;

class Kit : public ::testing::Test
{
protected:
    void SetUp() override { VORN_REQUIRE_BUNDLE(TestBundle()); }
};

// The misbehaving probe over 20 blocks of 64 frames, doing `fault` in each.
ScriptedRun Misbehaving(int fault)
{
    return [fault](const InstanceOptions& o, Host& h, std::size_t*) {
        PluginInstance p(h, pm::kPlugin.uri, o);
        p.SetControl("fault", static_cast<float>(fault));
        return Process(p, Noise(20 * 64, 0.5f), 64);
    };
}

TEST_F(Kit, FiniteOutputCheckFailsARunThatThrows)
{
    ExpectFiniteOutput(Misbehaving(pm::kNone), {}, TestHost());
    EXPECT_NONFATAL_FAILURE(ExpectFiniteOutput(Misbehaving(pm::kThrow), {}, TestHost()),
                            "probe-misbehave> port out, block 0");
    // Without the fill the lost blocks would pass as whatever the buffer held.
    InstanceOptions unfilled;
    unfilled.nanFill = false;
    PluginInstance p(TestHost(), pm::kPlugin.uri, unfilled);
    p.SetControl("fault", static_cast<float>(pm::kThrow));
    const std::vector<float> out = Process(p, Noise(256, 0.5f), 64);
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    EXPECT_EQ(out, std::vector<float>(256, 0.0f));
}

// In place, a run that throws leaves the input in the output buffer, which
// looks like a pass-through; its control output, filled with NaN, gives it away.
TEST_F(Kit, AnUnwrittenControlOutputShowsALostBlock)
{
    InstanceOptions inPlace;
    inPlace.inPlace = true;
    PluginInstance p(TestHost(), pm::kPlugin.uri, inPlace);
    RunBlocks(p, 3, 64);
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    EXPECT_EQ(p.Control("blocks"), 3.0f);
    p.SetControl("fault", static_cast<float>(pm::kThrow));
    finite::Reset();
    const std::vector<float> in = Noise(128, 0.5f);
    EXPECT_EQ(Process(p, in, 64), in);
    EXPECT_EQ(p.NonFiniteBlocks(), 2u);
    EXPECT_NE(finite::Snapshot().first.find("port blocks, block 3"), std::string::npos) << finite::Snapshot().first;
}

TEST_F(Kit, RealTimeCheckFailsARunThatAllocates)
{
    VORN_REQUIRE_RT_CHECK();
    ExpectRunPassesTheRealTimeCheck(Misbehaving(pm::kNone), {}, pm::kPlugin.uri, TestHost());
    EXPECT_NONFATAL_FAILURE(ExpectRunPassesTheRealTimeCheck(Misbehaving(pm::kMalloc), {}, pm::kPlugin.uri, TestHost()),
                            "malloc is not permitted in run of <" + std::string(pm::kPlugin.uri) + ">");
}

TEST_F(Kit, PermissionsAdmitOneKindUpToItsBoundPerBlock)
{
    VORN_REQUIRE_RT_CHECK();
    // One malloc and one free in every block of 256 frames.
    PluginInstance p(TestHost(), pm::kPlugin.uri);
    p.SetControl("fault", static_cast<float>(pm::kMalloc));
    rt::Reset();
    RunBlocks(p, 10, 256);
    const rt::Report report = rt::Snapshot();
    ASSERT_EQ(report.blocks.size(), 10u);
    EXPECT_EQ(report.blocks[0].frames, 256u);

    const char* uri = pm::kPlugin.uri;
    using K = rt::Kind;
    struct Case
    {
        const char* what;
        std::vector<RtPermission> permissions;
        bool passes;
    };
    const Case cases[] = {
        {"nothing permitted", {}, false},
        {"one of each per block", {{uri, K::Malloc, 1, 0, "test"}, {uri, K::Free, 1, 0, "test"}}, true},
        {"free not permitted", {{uri, K::Malloc, 1, 0, "test"}}, false},
        {"another plug-in's permission", {{"urn:other", K::Malloc, 1, 0, "t"}, {uri, K::Free, 1, 0, "t"}}, false},
        {"bound 0", {{uri, K::Malloc, 0, 0, "test"}, {uri, K::Free, 1, 0, "test"}}, false},
        {"one per 256 frames", {{uri, K::Malloc, 1, 256, "test"}, {uri, K::Free, 1, 256, "test"}}, true},
        {"one per 512 frames, rounded up", {{uri, K::Malloc, 1, 512, "test"}, {uri, K::Free, 1, 512, "test"}}, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(static_cast<bool>(StaysWithinRtPermissions(report, uri, c.permissions)), c.passes) << c.what;
    }
    // Two calls in a block of 256 frames reach a bound of one per 128 frames, not one per 256.
    rt::Report twice = report;
    twice.blocks[3].counts[static_cast<int>(K::Malloc)] = 2;
    const std::vector<RtPermission> per128 = {{uri, K::Malloc, 1, 128, "test"}, {uri, K::Free, 1, 128, "test"}};
    const std::vector<RtPermission> per256 = {{uri, K::Malloc, 1, 256, "test"}, {uri, K::Free, 1, 256, "test"}};
    EXPECT_TRUE(StaysWithinRtPermissions(twice, uri, per128));
    EXPECT_FALSE(StaysWithinRtPermissions(twice, uri, per256));
    EXPECT_EQ(RtAllowance(per128, uri, K::Malloc, 0), 1u) << "an empty block may still do its one call";
}

TEST_F(Kit, RtPermissionsCarryAReasonAndABound)
{
    for (const RtPermission& p : RtPermissions())
    {
        SCOPED_TRACE(p.uri);
        EXPECT_GT(p.calls, 0u);
        ASSERT_NE(p.reason, nullptr);
        EXPECT_GT(std::string(p.reason).size(), 20u);
    }
}

TEST_F(Kit, PortCheckFindsADifferenceFromTheTable)
{
    ExpectPortsMatchTable(probes::passthrough::kPlugin, TestHost());
    std::array<portgen::Port, std::size(probes::passthrough::kPorts)> ports;
    std::copy(std::begin(probes::passthrough::kPorts), std::end(probes::passthrough::kPorts), ports.begin());
    ports[4].maximum = 3.0f;  // gain
    EXPECT_NONFATAL_FAILURE(ExpectPortsMatchTable(probes::passthrough::kPlugin.uri, ports, TestHost()), "maximum");
    ports[4].maximum = probes::passthrough::kPorts[4].maximum;
    ports[4].unit = portgen::Unit::Db;
    EXPECT_NONFATAL_FAILURE(ExpectPortsMatchTable(probes::passthrough::kPlugin.uri, ports, TestHost()), "unit");
    ports[4].unit = probes::passthrough::kPorts[4].unit;
    ports[1].properties = 0;  // in_r is optional in the Turtle
    EXPECT_NONFATAL_FAILURE(ExpectPortsMatchTable(probes::passthrough::kPlugin.uri, ports, TestHost()),
                            "connectionOptional");
}

// The block in which the state probe reports its load of a file set in block
// 0 (the load runs at once on a synchronous worker and is reported in the
// block after its response).
std::uint64_t LoadBlock(std::uint32_t refused, std::uint64_t* refusedCount)
{
    TempDir dir;
    const std::string file = dir.File("take.bin");
    std::ofstream(file) << "12345";
    Host host({TestBundle()});
    InstanceOptions o;
    o.worker = WorkerMode::Synchronous;
    o.refuseRequests = refused;
    PluginInstance p(host, ps::kUri, o);
    p.PatchSet(ps::kFile, PatchValue::Path(file));
    RunBlocks(p, 20, 64);
    *refusedCount = p.GetWorker().Refused();
    const auto size = p.LastSet(ps::kFileSize);
    if (!size)
        return ~0ull;
    EXPECT_EQ(size->numbers, std::vector<double>{5});
    EXPECT_EQ(p.GetWorker().Scheduled(), 2u) << "the load once accepted, and its clean-up";
    return size->block;
}

TEST_F(Kit, RefusedWorkerRequestsAreAskedAgainOnLaterBlocks)
{
    std::uint64_t refused = 0;
    const std::uint64_t accepted = LoadBlock(0, &refused);
    ASSERT_LT(accepted, 20u);
    EXPECT_EQ(refused, 0u);
    for (std::uint32_t n : {1u, 3u})
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(LoadBlock(n, &refused), accepted + n) << "one block later per refusal";
        EXPECT_EQ(refused, n);
    }
}

TEST_F(Kit, RawPatchSetArrivesAsGiven)
{
    struct Case
    {
        const char* what;
        const char* type;
        std::string body;
        bool echoed;
        std::string label;
    };
    const Case cases[] = {
        {"no NUL, 5 bytes", LV2_ATOM__String, "hello", true, "hello"},
        {"no NUL, 8 bytes: no padding to read a NUL from", LV2_ATOM__String, "abcdefgh", true, "abcdefgh"},
        {"empty body", LV2_ATOM__String, "", true, ""},
        {"a NUL inside", LV2_ATOM__String, std::string("ab\0cd", 5), true, "ab"},
        {"longer than the probe keeps", LV2_ATOM__String, std::string(300, 'x'), false, ""},
        {"an Int for a string", LV2_ATOM__Int, std::string(4, '\1'), false, ""},
        {"type 0", "", "text", false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PluginInstance p(TestHost(), ps::kUri);
        p.PatchSet(ps::kLabel, PatchValue::Raw(c.type, c.body));
        RunBlocks(p, 1, 64);
        const auto echo = p.LastSet(ps::kLabel);
        ASSERT_EQ(echo.has_value(), c.echoed);
        if (echo)
        {
            EXPECT_EQ(echo->text, c.label);
        }
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

TEST_F(Kit, PatchMessagesBeyondTheControlBufferAreRefusedWhole)
{
    InstanceOptions o;
    o.controlCapacity = 256;
    PluginInstance p(TestHost(), ps::kUri, o);
    p.PatchSet(ps::kLabel, PatchValue::Raw(LV2_ATOM__String, std::string(300, 'y')));
    EXPECT_THROW(p.Run(64), std::runtime_error);
    p.PatchSet(ps::kLabel, PatchValue::String("fits"));
    p.Run(64);
    EXPECT_EQ(p.LastSet(ps::kLabel)->text, "fits");
}

TEST_F(Kit, ProcessFollowsABlockPlan)
{
    PluginInstance p(TestHost(), probes::passthrough::kPlugin.uri);
    const std::vector<float> in = Noise(5000, 0.5f, 3);
    std::vector<std::uint64_t> seen;
    const std::vector<float> out =
        Process(p, in, BlockPlan::Varying(300, 7, 5), [&](std::uint64_t b) { seen.push_back(b); });
    EXPECT_EQ(out, in);
    EXPECT_GT(seen.size(), 5000u / 300u + 5000u / 300u / 5u);
    EXPECT_EQ(seen.size(), p.BlocksRun());
    InstanceOptions small;
    small.maxBlock = 128;
    PluginInstance q(TestHost(), probes::passthrough::kPlugin.uri, small);
    EXPECT_THROW(Process(q, in, 256), std::invalid_argument);
}

}  // namespace
}  // namespace vorn::host::test
