// A host may save state while run changes the file a plug-in plays (LV2
// allows save beside run): every plug-in that saves a file path stores one
// that was set, never a mixture of two. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "framework/Uris.h"
#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

struct PathPlugin
{
    const char* name;
    const char* uri;
    const char* property;
    const char* extension;
};

const PathPlugin kPathPlugins[] = {
    {"nam", VORN_PLUGIN_URI("vorn-nam"), uris::kNamModelFile, ".nam"},
    {"ml", VORN_PLUGIN_URI("vorn-ml"), uris::kMlModelFile, ".json"},
    {"reverb", VORN_PLUGIN_URI("vorn-convolution-reverb"), uris::kImpulseFile, ".wav"},
    {"cab_ir", VORN_PLUGIN_URI("vorn-cab-ir"), uris::kCabIrImpulseFile2, ".wav"},
    {"player", VORN_PLUGIN_URI("vorn-player"), uris::kPlayerAudioFile, ".wav"},
    {"record", VORN_PLUGIN_URI("vorn-record-mono"), uris::kRecordAudioFile, ".wav"},
};

class SavedPathBesideRun : public ::testing::TestWithParam<PathPlugin>
{};

std::string SavedPath(PluginInstance& p, const char* property)
{
    for (const auto& saved : p.SaveRaw())
        if (saved.key == property)
            return std::string(saved.bytes.data(), ::strnlen(saved.bytes.data(), saved.bytes.size()));
    return "";
}

TEST_P(SavedPathBesideRun, EverySavedPathIsOneThatWasSet)
{
    VORN_REQUIRE_BUNDLE(MainBundle());
    const PathPlugin& c = GetParam();
    TempDir dir;
    // Two long names that differ in every character: a torn copy shows.
    const std::string a = dir.File(std::string(300, 'a') + c.extension);
    const std::string b = dir.File(std::string(300, 'b') + c.extension);
    InstanceOptions o;
    o.worker = WorkerMode::Threaded;
    PluginInstance p(MainHost(), c.uri, o);
    p.Activate();
    p.Run(64);
    std::set<std::string> allowed{SavedPath(p, c.property), a, b};

    std::atomic<bool> done{false};
    std::atomic<int> saves{0};
    std::atomic<int> torn{0};
    std::string example;
    std::thread saver([&] {
        while (!done.load())
        {
            const std::string saved = SavedPath(p, c.property);
            if (!allowed.count(saved) && torn++ == 0)
                example = saved;
            ++saves;
        }
    });
    // Until the saver has had its turn often (a watchdog on the count of blocks).
    int blocks = 0;
    for (; blocks < 400000 && (blocks < 2000 || saves.load() < 300); ++blocks)
    {
        p.PatchSet(c.property, PatchValue::Path(blocks % 2 ? a : b));
        p.Run(64);
    }
    done = true;
    saver.join();
    MainHost().Log().Clear();
    EXPECT_GE(saves.load(), 300) << "after " << blocks << " blocks";
    EXPECT_EQ(torn.load(), 0) << "of " << saves.load() << " saves, e.g. \"" << example << "\"";
}

INSTANTIATE_TEST_SUITE_P(FilePlugins, SavedPathBesideRun, ::testing::ValuesIn(kPathPlugins),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::host::test
