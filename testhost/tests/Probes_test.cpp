// The probe plug-ins loaded through their generated Turtle: the description a
// host reads matches the port tables the code was built from, and a stateful,
// worker-using plug-in runs 1000 blocks with a threaded worker with every
// notification decoded.
#include <gtest/gtest.h>

#include <fstream>
#include <lv2/atom/atom.h>
#include <lv2/patch/patch.h>

#include "framework/portgen/BundleInfo.h"
#include "testhost/RtCheck.h"
#include "testhost/probes/ProbeMisbehave.ports.h"
#include "testhost/probes/ProbePassThrough.ports.h"
#include "testhost/probes/ProbeState.ports.h"
#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

// What the generator writes beyond the port table: who made it, under which
// licence, which release; the same for every plug-in.
void ExpectBundleInfo(Host& host, const portgen::Plugin& plugin)
{
    namespace info = portgen::bundle_info;
    EXPECT_EQ(host.PluginValue(plugin.uri, "http://usefulinc.com/ns/doap#license"), info::kLicense);
    EXPECT_EQ(host.PluginValue(plugin.uri, LV2_CORE__minorVersion), std::to_string(info::kMinorVersion));
    EXPECT_EQ(host.PluginValue(plugin.uri, LV2_CORE__microVersion), std::to_string(info::kMicroVersion));
    LilvNode* author = lilv_plugin_get_author_name(host.Find(plugin.uri));
    EXPECT_STREQ(author ? lilv_node_as_string(author) : "", info::kMaintainerName);
    lilv_node_free(author);
}

TEST(Probes, TurtleDescribesExactlyThePortTables)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    EXPECT_EQ(host.PluginUris(),
              (std::vector<std::string>{ProbeUri("misbehave"), ProbeUri("passthrough"), ProbeUri("state")}));
    for (const portgen::Plugin* plugin :
         {&probes::passthrough::kPlugin, &probes::state::kPlugin, &probes::misbehave::kPlugin})
    {
        ExpectPortsMatchTable(*plugin, host);
        ExpectBundleInfo(host, *plugin);
    }
}

TEST(Probes, ThousandBlocksWithAThreadedWorker)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    TempDir dir;
    const std::string file = dir.File("take.wav");
    std::ofstream(file) << std::string(1234, 'x');

    Host host({TestBundle()});
    host.FileMetadata().Put(file, "probeNote", "first take");
    PluginInstance p(host, probes::state::kUri);
    p.Activate();
    if (rt::Available())
        rt::Reset();

    for (int block = 0; block < 1000; ++block)
    {
        if (block == 10)
            p.PatchSet(probes::state::kFile, PatchValue::Path(file));
        // A real host runs in real time; this one runs faster, so it lets the
        // worker catch up once, as many blocks' worth of time would.
        if (block == 11)
            p.GetWorker().WaitIdle();
        if (block == 500)
            p.PatchGet();
        if (block == 600)
            p.PatchGet(probes::state::kCurve);
        if (block == 700)
            p.PatchSet(probes::state::kLabel, PatchValue::String("crunch"));
        RunBlocks(p, 1, 64);
    }
    Settle(p);

    if (rt::Available())
    {
        const rt::Report report = rt::Snapshot();
        EXPECT_EQ(report.Total(), 0u) << report.Text();
    }
    EXPECT_EQ(p.GetWorker().Mode(), WorkerMode::Threaded);
    EXPECT_EQ(p.GetWorker().Worked(), 2u) << "the load and its clean-up";
    EXPECT_TRUE(host.Log().Texts(LogLevel::Error).empty());

    // The path is echoed in the block that set it, the load reported later.
    const auto& n = p.Notifications();
    auto find = [&](const char* property, std::uint64_t fromBlock) -> const Notification* {
        for (const Notification& x : n)
            if (x.property == property && x.block >= fromBlock)
                return &x;
        return nullptr;
    };
    const Notification* echo = find(probes::state::kFile, 0);
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->block, 10u);
    EXPECT_EQ(echo->frame, 0);
    EXPECT_EQ(echo->objectType, LV2_PATCH__Set);
    EXPECT_EQ(echo->valueType, LV2_ATOM__Path);
    EXPECT_EQ(echo->text, file);
    const Notification* size = find(probes::state::kFileSize, 0);
    ASSERT_NE(size, nullptr);
    // The response reaches the plug-in after the run of block 10 or 11 (the
    // worker is waited for during block 11) and is reported in the next block.
    EXPECT_GE(size->block, 11u);
    EXPECT_LE(size->block, 12u);
    EXPECT_EQ(size->valueType, LV2_ATOM__Long);
    EXPECT_EQ(size->numbers, std::vector<double>{1234});
    const Notification* note = find(probes::state::kNote, 0);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text, "first take");

    // patch:Get of everything: every readable property once, in block 500.
    int answered = 0;
    for (const Notification& x : n)
        answered += x.block == 500 ? 1 : 0;
    EXPECT_EQ(answered, 5);
    EXPECT_EQ(find(probes::state::kFileSize, 500)->numbers, std::vector<double>{1234});
    const Notification* curve = find(probes::state::kCurve, 600);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->block, 600u);
    EXPECT_EQ(curve->valueType, LV2_ATOM__Vector);
    EXPECT_EQ(curve->numbers, (std::vector<double>{0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875}));
    EXPECT_EQ(curve->Line(), "block 600 frame 0 patch:Set <" + std::string(probes::state::kCurve) +
                                 "> = [0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875]");
    EXPECT_EQ(find(probes::state::kLabel, 700)->text, "crunch");
    EXPECT_EQ(p.Control("loads"), 1.0f);
}

// The probe's patch:Set of a note goes to the host's file metadata on the worker.
TEST(Probes, NoteIsKeptInTheHostsFileMetadata)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    PluginInstance p(host, probes::state::kUri);
    p.PatchSet(probes::state::kFile, PatchValue::Path("/no/such/take.wav"));
    RunBlocks(p, 1, 64);
    Settle(p);
    p.PatchSet(probes::state::kNote, PatchValue::String("keep"));
    RunBlocks(p, 1, 64);
    Settle(p);
    EXPECT_EQ(host.FileMetadata().Get("/no/such/take.wav", "probeNote"), "keep");
    host.FileMetadata().SetFailure(7);
    p.PatchSet(probes::state::kNote, PatchValue::String("lost"));
    RunBlocks(p, 1, 64);
    Settle(p);
    EXPECT_TRUE(host.Log().Contains(LogLevel::Error, "failed to set the note: 7"));
    EXPECT_EQ(host.FileMetadata().Get("/no/such/take.wav", "probeNote"), "keep");
}

}  // namespace
}  // namespace vorn::host::test
