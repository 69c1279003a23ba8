// File paths in saved state: each direction reaches the right host function
// with the right arguments, every host string goes back to the function that
// owns it (checked by counting, and by the leak checker for `free`), and a host
// that lacks a feature or answers null leaves the path as it is, logging one
// error for null.
#include <gtest/gtest.h>
#include <lv2/state/state.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/HostExtensions.h"
#include "framework/Uris.h"
#include "framework/tests/FakeHost.h"
#include "framework/tests/Probes.h"

namespace vorn::test {
namespace {

// Ends in a slash and serves both as the plug-in's bundle path and as the prefix of the inside
// path below.
constexpr const char* kBundle = "/usr/lib/lv2/vornkit.lv2/";

// Host functions that record their calls. Answers are "<prefix><path>", or null.
struct RecordingHost
{
    // One call as the host saw it. The flag is needed because a null browser folder and an empty
    // one would otherwise both be stored as an empty string.
    struct Call
    {
        std::string function, path, resourceFolder, browserFolder;
        bool browserFolderNull = false;
    };
    std::vector<Call> calls;
    int stateFrees = 0, browserFrees = 0;
    bool answerNull = false;

    // The three feature structs carry this object's address as their handle. A copy or assignment
    // takes over the source's address, so the handles must be set again afterwards.
    LV2_State_Map_Path mapPath{this, &Abstract, &Absolute};
    LV2_State_Free_Path freePath{this, &FreeState};
    ext::FileBrowser browser{this, nullptr, nullptr, &BrowserMap, &FreeBrowser};

    char* Answer(const char* prefix, const char* path)
    {
        // strdup allocates with malloc, so the result can go back through a host free function or
        // plain free. Prefix and path are joined without a separator: "/absolute" and "lead.nam"
        // give "/absolutelead.nam".
        return answerNull ? nullptr : strdup((std::string(prefix) + path).c_str());
    }
    static char* Abstract(LV2_State_Map_Path_Handle h, const char* path)
    {
        auto* self = static_cast<RecordingHost*>(h);
        self->calls.push_back({"abstract", path, "", "", false});
        return self->Answer("abstract:", path);
    }
    static char* Absolute(LV2_State_Map_Path_Handle h, const char* path)
    {
        auto* self = static_cast<RecordingHost*>(h);
        self->calls.push_back({"absolute", path, "", "", false});
        return self->Answer("/absolute", path);
    }
    static void FreeState(LV2_State_Free_Path_Handle h, char* path)
    {
        // Counted apart from browserFrees, so a string handed to the wrong owner shows up even
        // though both functions end in free.
        ++static_cast<RecordingHost*>(h)->stateFrees;
        std::free(path);
    }
    static char* BrowserMap(void* h, const char* path, const char* resourceFolder, const char* browserFolder)
    {
        auto* self = static_cast<RecordingHost*>(h);
        // A std::string must not be built from a null pointer, so null folders are stored as empty
        // and the last field keeps the difference.
        self->calls.push_back({"browser", path, resourceFolder ? resourceFolder : "",
                               browserFolder ? browserFolder : "", !browserFolder});
        return self->Answer("/browser", path);
    }
    static void FreeBrowser(void* h, char* path)
    {
        ++static_cast<RecordingHost*>(h)->browserFrees;
        std::free(path);
    }
};

// Which host features a save or restore call receives.
struct Offer
{
    bool mapPath = true, freePath = true, browser = true;
};

class PathMappingTest : public ::testing::Test
{
protected:
    void SetUp() override { plugin = std::make_unique<StatefulProbe>(48000, kBundle, host.Features()); }

    // Rebuilds the shared vectors and returns a pointer into them, so a list is valid only until
    // the next call.
    const LV2_Feature* const* Features(Offer offer)
    {
        entries.clear();
        pointers.clear();
        entries.push_back({nullptr, nullptr});  // hosts do hand such entries
        // The right URI with null data. When map-path is offered, the usable entry comes later and
        // must still be found; when it is not, this entry must count as absent.
        entries.push_back({LV2_STATE__mapPath, nullptr});
        if (offer.mapPath)
            entries.push_back({LV2_STATE__mapPath, &recorder.mapPath});
        if (offer.freePath)
            entries.push_back({LV2_STATE__freePath, &recorder.freePath});
        if (offer.browser)
            entries.push_back({uris::kFileBrowserFeature, &recorder.browser});
        // Addresses are taken only once the entries are complete, because an earlier push_back
        // could have moved them.
        for (const auto& e : entries)
            pointers.push_back(&e);
        // LV2 feature lists have no count; a null pointer marks their end.
        pointers.push_back(nullptr);
        return pointers.data();
    }
    FakeHost host;
    std::unique_ptr<StatefulProbe> plugin;
    RecordingHost recorder;
    std::vector<LV2_Feature> entries;
    std::vector<const LV2_Feature*> pointers;
};

struct Case
{
    const char* name;
    // MapPlain calls MapFilename with the path alone. MapWithBundle also passes folders, and only
    // then does a path inside the bundle go to the browser.
    enum Op
    {
        Unmap,
        MapPlain,
        MapWithBundle
    } op;
    std::string path;
    Offer offer;
    bool hostAnswersNull;
    std::string expected;
    const char* expectedCall;  // null: the host is not asked
    // Zero after a non-null answer means that the plug-in used plain free, which no counter sees.
    // Zero after a null answer means that there was nothing to give back.
    int stateFrees, browserFrees;
    bool errorLogged;
};

// These strings must stand above the table: the initialisers run in order of definition, and the
// table copies from them.
const std::string kOutside = "/home/player/models/lead.nam";
const std::string kInside = std::string(kBundle) + "models/clean.nam";

// An offer lists map-path, free-path and browser in that order, and empty braces offer all three.
// With {true, false, true}, for example, the host maps the path but has no function to take the
// string back.
const Case kCases[] = {
    {"unmap asks abstract_path", Case::Unmap, kOutside, {}, false, "abstract:" + kOutside, "abstract", 1, 0, false},
    {"unmap without free-path frees with free",
     Case::Unmap,
     kOutside,
     {true, false, true},
     false,
     "abstract:" + kOutside,
     "abstract",
     0,
     0,
     false},
    {"unmap without map-path keeps the path",
     Case::Unmap,
     kOutside,
     {false, true, true},
     false,
     kOutside,
     nullptr,
     0,
     0,
     false},
    {"unmap of a null answer keeps the path", Case::Unmap, kOutside, {}, true, kOutside, "abstract", 0, 0, true},
    {"unmap of an empty path asks nothing", Case::Unmap, "", {}, false, "", nullptr, 0, 0, false},
    {"unmap of a bundle path asks abstract_path",
     Case::Unmap,
     kInside,
     {},
     false,
     "abstract:" + kInside,
     "abstract",
     1,
     0,
     false},
    {"map asks absolute_path", Case::MapPlain, "lead.nam", {}, false, "/absolutelead.nam", "absolute", 1, 0, false},
    {"map of a bundle path without a bundle step asks absolute_path",
     Case::MapPlain,
     kInside,
     {},
     false,
     "/absolute" + kInside,
     "absolute",
     1,
     0,
     false},
    {"map without free-path frees with free",
     Case::MapPlain,
     "x.nam",
     {true, false, false},
     false,
     "/absolutex.nam",
     "absolute",
     0,
     0,
     false},
    {"map of a null answer keeps the path", Case::MapPlain, "x.nam", {}, true, "x.nam", "absolute", 0, 0, true},
    {"map of an empty path asks nothing", Case::MapPlain, "", {}, false, "", nullptr, 0, 0, false},
    {"bundle step: outside path asks absolute_path",
     Case::MapWithBundle,
     "x.nam",
     {},
     false,
     "/absolutex.nam",
     "absolute",
     1,
     0,
     false},
    {"bundle step: inside path asks the browser",
     Case::MapWithBundle,
     kInside,
     {},
     false,
     "/browser" + kInside,
     "browser",
     0,
     1,
     false},
    {"bundle step: without the browser the inside path stays",
     Case::MapWithBundle,
     kInside,
     {true, true, false},
     false,
     kInside,
     nullptr,
     0,
     0,
     false},
    {"bundle step: the browser's null answer keeps the path",
     Case::MapWithBundle,
     kInside,
     {},
     true,
     kInside,
     "browser",
     0,
     0,
     true},
    {"bundle step: an empty path asks nothing", Case::MapWithBundle, "", {}, false, "", nullptr, 0, 0, false},
    {"bundle step: the bundle folder itself is inside",
     Case::MapWithBundle,
     kBundle,
     {},
     false,
     std::string("/browser") + kBundle,
     "browser",
     0,
     1,
     false},
};

TEST_F(PathMappingTest, EachCaseAsksTheRightHostFunctionAndGivesItsStringBack)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // A fresh recorder clears calls and counters, but the assigned structs still point to the
        // temporary. The next line directs them back to this recorder before any callback can use
        // them.
        recorder = RecordingHost{};
        recorder.mapPath.handle = recorder.freePath.handle = recorder.browser.handle = &recorder;
        recorder.answerNull = c.hostAnswersNull;
        host.logLines.clear();
        const auto* features = Features(c.offer);
        std::string result;
        switch (c.op)
        {
        case Case::Unmap: result = plugin->UnmapFilename(features, c.path); break;
        case Case::MapPlain: result = plugin->MapFilename(features, c.path); break;
        case Case::MapWithBundle: result = plugin->MapFilename(features, c.path, "impulseFiles/reverb", nullptr); break;
        }
        EXPECT_EQ(result, c.expected);
        if (c.expectedCall)
        {
            // Exactly one call also rules out asking a second host function after the first, for
            // example absolute_path once the browser has answered null.
            ASSERT_EQ(recorder.calls.size(), 1u);
            EXPECT_EQ(recorder.calls[0].function, c.expectedCall);
            EXPECT_EQ(recorder.calls[0].path, c.path);
        }
        else
            EXPECT_TRUE(recorder.calls.empty());
        EXPECT_EQ(recorder.stateFrees, c.stateFrees);
        EXPECT_EQ(recorder.browserFrees, c.browserFrees);
        // Only a null answer counts as an error. A missing feature or an empty path is ordinary
        // and logs nothing.
        EXPECT_EQ(host.logLines.size(), c.errorLogged ? 1u : 0u);
        if (c.errorLogged && !host.logLines.empty())
        {
            EXPECT_NE(host.logLines[0].text.find(c.path), std::string::npos) << "the error names the path";
        }
    }
}

TEST_F(PathMappingTest, TheBrowserReceivesBothFoldersAsGiven)
{
    const auto* features = Features({});
    plugin->MapFilename(features, kInside, "impulseFiles/CabIR", "CabIR");
    // Same path, but no browser folder: null has to arrive as null and not as an empty string.
    plugin->MapFilename(features, kInside, "impulseFiles/reverb", nullptr);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].resourceFolder, "impulseFiles/CabIR");
    EXPECT_EQ(recorder.calls[0].browserFolder, "CabIR");
    EXPECT_FALSE(recorder.calls[0].browserFolderNull);
    EXPECT_EQ(recorder.calls[1].resourceFolder, "impulseFiles/reverb");
    EXPECT_TRUE(recorder.calls[1].browserFolderNull);
}

TEST_F(PathMappingTest, TheBrowserOfferedAtInstantiationServesAStateCallWithoutIt)
{
    std::vector<const LV2_Feature*> withBrowser;
    // Copies the host's list up to its end marker, then adds the browser and a new end marker, so
    // this plug-in has the browser from the start.
    for (const LV2_Feature* const* f = host.Features(); *f; ++f)
        withBrowser.push_back(*f);
    const LV2_Feature browserEntry{uris::kFileBrowserFeature, &recorder.browser};
    withBrowser.push_back(&browserEntry);
    withBrowser.push_back(nullptr);
    StatefulProbe p(48000, kBundle, withBrowser.data());

    // This call's own list leaves the browser out, so the answer can come only from the one kept
    // since construction, and the string goes back to that same browser.
    EXPECT_EQ(p.MapFilename(Features({true, true, false}), kInside, "impulseFiles/reverb", nullptr),
              "/browser" + kInside);
    EXPECT_EQ(recorder.browserFrees, 1);
}

TEST_F(PathMappingTest, AnEmptyBundlePathClaimsNothing)
{
    StatefulProbe p(48000, "", host.Features());
    // An empty string is a prefix of any path, so a bare prefix test would count this one as
    // inside the bundle and ask the browser. The expected answer comes from absolute_path.
    EXPECT_EQ(p.MapFilename(Features({}), "lead.nam", "impulseFiles/reverb", nullptr), "/absolutelead.nam");
}

TEST_F(PathMappingTest, NoFeaturesAtAllKeepThePath)
{
    // A list holding only its end marker and, further down, no list at all: both must be accepted.
    const LV2_Feature* const none[] = {nullptr};
    EXPECT_EQ(plugin->UnmapFilename(none, kOutside), kOutside);
    EXPECT_EQ(plugin->MapFilename(none, kInside, "impulseFiles/reverb", nullptr), kInside);
    EXPECT_EQ(plugin->MapFilename(nullptr, kOutside), kOutside);
    EXPECT_TRUE(host.logLines.empty());
}

}  // namespace
}  // namespace vorn::test
