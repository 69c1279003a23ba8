// What real hosts do to plug-ins (feature lists with NULL entries, no options,
// no log, no worker, unconnected atom ports, late connection, in-place
// buffers), each as a mode of the test host, and a plug-in that copes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "testhost/probes/ProbeState.ports.h"
#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

namespace ps = probes::state;

// One host's habits: the options an instance is created with, and a name that marks which mode a
// failure came from.
struct ModeCase
{
    const char* name;
    InstanceOptions options;
};

std::vector<ModeCase> Modes()
{
    std::vector<ModeCase> m;
    InstanceOptions o;
    m.push_back({"full features", o});
    // Each mode starts again from the default options, so a setting made for one host, such as the
    // missing log above, does not carry over into the next.
    o = {};
    o.nullUriEntry = true;
    o.unmapNullData = true;
    o.garbageWorkerEntry = true;
    o.giveLog = false;
    o.worker = WorkerMode::None;
    o.nominalBlock = 256;
    m.push_back({"lv2file", o});
    o = {};
    o.giveOptions = false;
    o.giveLog = false;
    o.worker = WorkerMode::None;
    o.boundedBlockLength = true;
    m.push_back({"ffmpeg", o});
    o = {};
    o.atomPortsUnconnected = true;
    o.worker = WorkerMode::None;
    m.push_back({"gstreamer", o});
    o = {};
    o.nominalBlock = -1;
    o.worker = WorkerMode::Threaded;
    m.push_back({"jalv", o});
    o = {};
    o.worker = WorkerMode::Synchronous;
    o.inPlace = true;
    o.connectAfterActivate = true;
    m.push_back({"sync worker, in place, late connection", o});
    return m;
}

// Every mode gets the same sequence: a file path set before the first run, one block compared bit
// for bit, then further blocks until the load has been reported.
TEST(HostModes, StateProbeRunsInEveryHostMode)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    TempDir dir;
    const std::string file = dir.File("f.bin");
    std::ofstream(file) << "12345";
    for (const ModeCase& mode : Modes())
    {
        SCOPED_TRACE(mode.name);
        Host host({TestBundle()});
        PluginInstance p(host, ps::kUri, mode.options);
        p.PatchSet(ps::kFile, PatchValue::Path(file));
        p.Activate();
        float* in = p.AudioIn(0);
        for (std::uint32_t i = 0; i < 256; ++i)
            in[i] = static_cast<float>(i) / 256.0f;
        // The input is copied before the run because in the in-place mode input and output share a
        // buffer, so the input can't serve as the reference afterwards.
        std::vector<float> expect(in, in + 256);
        p.Run(256);
        ASSERT_EQ(std::memcmp(p.AudioOut(0), expect.data(), sizeof(float) * 256), 0);
        RunBlocks(p, 20, 100);
        // With a threaded worker the load finishes at no fixed block, so the instance is settled
        // before its notifications are read.
        Settle(p);
        // With its atom ports unconnected the probe can neither receive the path nor report a
        // size, so silence is the whole expectation and the checks below don't apply.
        if (mode.options.atomPortsUnconnected)
        {
            EXPECT_TRUE(p.Notifications().empty());
            continue;
        }
        auto size = p.LastSet(ps::kFileSize);
        ASSERT_TRUE(size.has_value()) << "the load completed and was reported";
        // The file holds the five characters written above, with no newline.
        EXPECT_EQ(size->numbers, std::vector<double>{5});
        if (mode.options.worker == WorkerMode::None)
        {
            EXPECT_EQ(size->block, 0u) << "without a worker the load runs at once, in the same block";
        }
    }
}

// The refused request stays pending in the probe: ten blocks give ten refusals and no file size,
// while the echo of the path doesn't depend on the worker.
TEST(HostModes, ARefusingWorkerIsAskedAgainLater)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    InstanceOptions o;
    o.worker = WorkerMode::Refusing;
    PluginInstance p(host, ps::kUri, o);
    p.PatchSet(ps::kFile, PatchValue::Path("/etc/hostname"));
    RunBlocks(p, 10, 64);
    EXPECT_EQ(p.GetWorker().Refused(), 10u) << "one request per block, each refused";
    EXPECT_FALSE(p.LastSet(ps::kFileSize).has_value());
    EXPECT_TRUE(p.LastSet(ps::kFile).has_value()) << "the path is still echoed";
}

// Unlike a refused request, a held one counts as accepted, so 20 blocks schedule it just once.
TEST(HostModes, AHeldWorkerRunsWhenReleased)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    InstanceOptions o;
    o.worker = WorkerMode::Held;
    PluginInstance p(host, ps::kUri, o);
    p.PatchSet(ps::kFile, PatchValue::Path("/etc/hostname"));
    RunBlocks(p, 20, 64);
    EXPECT_EQ(p.GetWorker().Scheduled(), 1u);
    EXPECT_EQ(p.GetWorker().Worked(), 0u);
    EXPECT_FALSE(p.LastSet(ps::kFileSize).has_value());
    p.GetWorker().Release(1);
    ASSERT_TRUE(p.GetWorker().WaitIdle());
    // One block lets the response reach the plug-in, the next reports the size; by then the
    // clean-up has been scheduled as the second request.
    RunBlocks(p, 2, 64);
    EXPECT_TRUE(p.LastSet(ps::kFileSize).has_value());
    EXPECT_EQ(p.GetWorker().Scheduled(), 2u) << "the clean-up is held in turn";
    EXPECT_EQ(p.GetWorker().Worked(), 1u);
    p.GetWorker().Release(1);
    ASSERT_TRUE(p.GetWorker().WaitIdle());
    EXPECT_EQ(p.GetWorker().Worked(), 2u);
}

TEST(HostModes, ZeroLengthBlocksAndAShortLastBlock)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    PluginInstance p(host, ps::kUri);
    p.Activate();
    for (std::uint32_t n : {0u, 1u, 0u, 4096u, 0u, 17u})
        p.Run(n);
    p.PatchGet(ps::kLabel);
    p.Run(0);
    ASSERT_TRUE(p.LastSet(ps::kLabel).has_value()) << "messages are handled in empty blocks too";
    // Empty blocks count too: the six runs of the loop are blocks 0 to 5, so this answer comes in
    // block 6.
    EXPECT_EQ(p.LastSet(ps::kLabel)->block, 6u);
}

TEST(HostModes, TheTestClockMovesWithTheAudioAndByHand)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    InstanceOptions o;
    o.testClock = true;
    PluginInstance p(host, ps::kUri, o);
    RunBlocks(p, 375, 128);  // exactly one second at 48 kHz
    // 375 * 128 = 48000 frames; the tolerance is two blocks, about 5.3 ms.
    EXPECT_NEAR(p.Control("clock"), 1.0, 128 / 48000.0 * 2);
    host.Clock().Advance(5'000'000'000);
    RunBlocks(p, 50, 128);
    // One second of audio, five seconds advanced by hand in nanoseconds, and 50 * 128 = 6400
    // frames, about 0.133 s, add up to 6.133.
    EXPECT_NEAR(p.Control("clock"), 6.13, 0.02);
}

TEST(HostModes, TheLogCapturesMessagesByLevel)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    PluginInstance p(host, ProbeUri("passthrough"));
    // Ports are numbered from 0, so the port count is the first index that doesn't exist.
    p.ConnectPortRaw(static_cast<std::uint32_t>(p.Ports().size()), nullptr);
    p.Activate();  // connect_port is a real-time callback: its message is written later, here at activation
    EXPECT_EQ(host.Log().Texts(LogLevel::Error), std::vector<std::string>{"Invalid port id"});
    EXPECT_TRUE(host.Log().Texts(LogLevel::Warning).empty());
}

}  // namespace
}  // namespace vorn::host::test
