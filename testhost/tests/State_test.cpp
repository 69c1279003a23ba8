// State saved through lilv and restored into a new instance gives the same
// property values; a path inside the bundle comes back through the host's
// file browser, other paths through lilv's state:mapPath.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testhost/probes/ProbeState.ports.h"
#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

namespace fs = std::filesystem;
namespace ps = probes::state;

// The readable properties as an instance answers a patch:Get of everything.
std::map<std::string, Notification> Answers(PluginInstance& p)
{
    // Old notifications go first, so the map holds only what arrives from this request on. The
    // request is answered during the block run after it; if a property is notified twice, the
    // later value wins.
    p.ClearNotifications();
    p.PatchGet();
    RunBlocks(p, 1, 64);
    std::map<std::string, Notification> out;
    for (const Notification& n : p.Notifications())
        out[n.property] = n;
    return out;
}

// Sets both properties, then runs a block so that the plug-in receives them, then settles so that
// work started by that block is finished before the caller reads or saves anything.
void Load(PluginInstance& p, const std::string& file, const std::string& label)
{
    p.PatchSet(ps::kFile, PatchValue::Path(file));
    p.PatchSet(ps::kLabel, PatchValue::String(label));
    RunBlocks(p, 1, 64);
    Settle(p);
}

TEST(State, RestoredIntoANewInstanceInMemory)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    TempDir dir;
    const std::string file = dir.File("model.bin");
    // The unnamed stream is destroyed at the end of this statement, so all 777 bytes are on disk
    // before the plug-in opens the file.
    std::ofstream(file) << std::string(777, 'm');
    Host host({TestBundle()});
    PluginInstance a(host, ps::kUri);
    Load(a, file, "clean");
    const auto before = Answers(a);
    // Shows that the file was really loaded before the save. Without this, two instances that both
    // failed to load could still agree below.
    ASSERT_EQ(before.at(ps::kFileSize).numbers, std::vector<double>{777});

    StatePtr state = a.SaveState();
    PluginInstance b(host, ps::kUri);
    b.RestoreState(state.get());
    RunBlocks(b, 1, 64);
    Settle(b);
    const auto after = Answers(b);
    // Comparing the JSON text lets one loop cover values of different types. A property that was
    // not answered makes at() throw, which fails the test.
    for (const char* property : {ps::kFile, ps::kFileSize, ps::kLabel, ps::kCurve})
    {
        SCOPED_TRACE(property);
        EXPECT_EQ(after.at(property).valueJson, before.at(property).valueJson);
    }
}

TEST(State, SavedToAFolderAndRestored)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    TempDir dir;
    const std::string file = dir.File("ir.wav");
    std::ofstream(file) << std::string(4096, 'i');
    const std::string folder = dir.File("state");
    {
        // This scope ends the first host and its instance before the folder is read, so the
        // restored values can come only from what was written to disk.
        Host host({TestBundle()});
        PluginInstance a(host, ps::kUri);
        Load(a, file, "room");
        a.SaveState(folder);
    }
    ASSERT_TRUE(fs::exists(fs::path(folder) / "state.ttl"));
    ASSERT_TRUE(fs::exists(fs::path(folder) / "manifest.ttl"));

    Host host({TestBundle()});
    StatePtr state = host.LoadState(folder);
    ASSERT_NE(state, nullptr);
    PluginInstance b(host, ps::kUri);
    b.RestoreState(state.get());
    RunBlocks(b, 1, 64);
    Settle(b);
    const auto after = Answers(b);
    EXPECT_EQ(after.at(ps::kLabel).text, "room");
    EXPECT_EQ(after.at(ps::kFileSize).numbers, std::vector<double>{4096});
    // lilv keeps an outside file as a link in the state folder; it leads to the same file.
    EXPECT_EQ(fs::canonical(after.at(ps::kFile).text), fs::canonical(file));
}

TEST(State, BundlePathsGoThroughTheFileBrowser)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    // canonical() resolves links and gives no trailing slash, so one is added. The mapping below
    // then swaps whole folder prefixes: the bundle folder becomes "/browser/ProbeFiles/" and
    // "probe/resources/probe-note.txt" follows unchanged.
    const std::string bundle = fs::canonical(TestBundle()).string() + "/";
    const std::string inBundle = bundle + "probe/resources/probe-note.txt";
    ASSERT_TRUE(fs::exists(inBundle)) << "the bundle's resources are laid out";
    PluginInstance a(host, ps::kUri);
    ASSERT_EQ(host.FileBrowser().Publishes().size(), 1u) << "published at construction";
    Load(a, inBundle, "factory");
    StatePtr state = a.SaveState();

    // The mapping is set after a has saved, so it can affect only the restore into b.
    host.FileBrowser().SetPathMapping(bundle, "/browser/ProbeFiles/");
    PluginInstance b(host, ps::kUri);
    b.RestoreState(state.get());
    RunBlocks(b, 1, 64);
    Settle(b);

    const auto publishes = host.FileBrowser().Publishes();
    ASSERT_EQ(publishes.size(), 3u) << "a's and b's construction, b's restore";
    EXPECT_EQ(publishes.back().kind, 1);
    EXPECT_EQ(publishes.back().resourceFolder, "probe/resources");
    EXPECT_EQ(publishes.back().browserFolder, "ProbeFiles");
    const auto maps = host.FileBrowser().MapCalls();
    // Loading and saving in a must not ask for a mapping: the single call comes from b's restore,
    // and it carries the original bundle path.
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].path, inBundle);
    EXPECT_EQ(maps[0].resourceFolder, "probe/resources");
    EXPECT_EQ(maps[0].browserFolder, "ProbeFiles");
    EXPECT_EQ(host.FileBrowser().Outstanding(), 0u) << "every mapped path was given back";
    EXPECT_EQ(host.FileBrowser().ForeignFrees(), 0u);
    EXPECT_EQ(Answers(b).at(ps::kFile).text, "/browser/ProbeFiles/probe/resources/probe-note.txt");
}

TEST(State, WithoutTheFileBrowserBundlePathsStayAsTheyAre)
{
    VORN_REQUIRE_BUNDLE(TestBundle());
    Host host({TestBundle()});
    // Made canonical because the last check compares the path as text, where a link in the
    // bundle's path would make equal files look different.
    const std::string inBundle = fs::canonical(TestBundle()).string() + "/probe-state.ttl";
    InstanceOptions o;
    // Both instances get these options. The host's file browser object still exists and records
    // calls, which is why the test can check that none were made.
    o.fileBrowser = false;
    PluginInstance a(host, ps::kUri, o);
    Load(a, inBundle, "x");
    StatePtr state = a.SaveState();
    PluginInstance b(host, ps::kUri, o);
    b.RestoreState(state.get());
    RunBlocks(b, 1, 64);
    Settle(b);
    EXPECT_TRUE(host.FileBrowser().MapCalls().empty());
    EXPECT_EQ(Answers(b).at(ps::kFile).text, inBundle);
}

}  // namespace
}  // namespace vorn::host::test
