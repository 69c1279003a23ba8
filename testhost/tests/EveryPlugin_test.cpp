// Every plug-in of the shipped bundle, in both builds, loaded through its
// Turtle like a real host loads it: 1000 blocks with a threaded worker and a
// host log, patch:Get of everything, the real-time check (with the plug-in's
// permissions of testhost/kit/RtPermissions.cpp), finite output with every
// output filled with NaN before each run, and for the plug-ins with state a
// save and a restore into a new instance that gives the same property values;
// and the library registers exactly the bundle's plug-ins, each URI once. A
// new plug-in joins these checks by being in the bundle; nothing here names it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "framework/Uris.h"
#include "testhost/Chain.h"
#include "testhost/RtCheck.h"
#include "testhost/tests/TestBundles.h"

namespace vorn::host::test {
namespace {

struct BundleCase
{
    const char* name;
    std::string dir;
};

void PrintTo(const BundleCase& c, std::ostream* os)
{
    *os << c.name << " bundle " << c.dir;
}

class EveryPlugin : public ::testing::TestWithParam<BundleCase>
{};

AudioData TestSignal(std::size_t channels, std::size_t frames, double rate)
{
    AudioData a;
    a.sampleRate = rate;
    a.channels.assign(std::max<std::size_t>(channels, 1), std::vector<float>(frames));
    for (std::size_t c = 0; c < a.channels.size(); ++c)
        for (std::size_t i = 0; i < frames; ++i)
            a.channels[c][i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 110.0 * (c + 1) * i / rate) *
                                                  std::exp(-2.0 * std::fmod(i / rate, 0.5)));
    return a;
}

TEST_P(EveryPlugin, RunsThousandBlocksRealTimeSafelyAndAnswersPatchGet)
{
    const auto plugins = ShippedPlugins();
    if (plugins.empty())
        GTEST_SKIP() << "no plug-ins in the shipped bundle yet";
    VORN_REQUIRE_BUNDLE(GetParam().dir);
    for (const ListedPlugin& listed : plugins)
    {
        SCOPED_TRACE(listed.uri);
        Host host({GetParam().dir});
        InstanceOptions o;
        o.maxBlock = 256;
        o.nominalBlock = 256;
        o.nanFill = true;
        Chain chain(host, o);
        PluginInstance& p = chain.Add(listed.uri);
        const AudioData in = TestSignal(listed.audioIn, 1000 * 256, o.sampleRate);
        if (rt::Available())
            rt::Reset();
        const AudioData out = chain.Process(in, BlockPlan::Fixed(256), nullptr, [&](std::uint64_t b, std::uint32_t) {
            if (listed.atoms > 0 && b == 1)
                p.PatchGet();
        });
        if (rt::Available())
        {
            EXPECT_TRUE(StaysWithinRtPermissions(rt::Snapshot(), listed.uri));
        }
        EXPECT_TRUE(Measure(out).finite);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u) << "blocks whose audio or control outputs were left unwritten";
        EXPECT_TRUE(host.Log().Texts(LogLevel::Error).empty()) << host.Log().Texts(LogLevel::Error).front();
        const auto readable = host.Properties(listed.uri, false);
        for (const Notification& n : p.Notifications())
        {
            EXPECT_FALSE(n.json.empty());
            EXPECT_EQ(n.frame, 0) << "notifications carry event time 0: " << n.Line();
            if (n.objectType == LV2_PATCH__Set)
            {
                EXPECT_TRUE(std::find(readable.begin(), readable.end(), n.property) != readable.end())
                    << "sent a property its description does not list as readable: " << n.Line();
            }
        }
    }
}

TEST_P(EveryPlugin, StateRestoredIntoANewInstanceGivesTheSameProperties)
{
    const auto plugins = ShippedPlugins();
    if (plugins.empty())
        GTEST_SKIP() << "no plug-ins in the shipped bundle yet";
    VORN_REQUIRE_BUNDLE(GetParam().dir);
    int stateful = 0;
    for (const ListedPlugin& listed : plugins)
    {
        if (!listed.state)
            continue;
        ++stateful;
        SCOPED_TRACE(listed.uri);
        Host host({GetParam().dir});
        auto answers = [&](PluginInstance& p) {
            RunBlocks(p, 4, 256);
            Settle(p);
            p.ClearNotifications();
            // Each readable property by name: a Get of no property asks for nothing.
            for (const std::string& property : host.Properties(listed.uri, false))
                p.PatchGet(property);
            RunBlocks(p, 1, 256);
            std::map<std::string, std::string> values;
            for (const Notification& n : p.Notifications())
                if (n.objectType == LV2_PATCH__Set)
                    values[n.property] = n.valueJson;
            return values;
        };
        PluginInstance a(host, listed.uri);
        const auto before = answers(a);
        StatePtr state = a.SaveState();
        PluginInstance b(host, listed.uri);
        b.RestoreState(state.get());
        EXPECT_EQ(answers(b), before);
    }
    if (stateful == 0)
        GTEST_SKIP() << "no plug-in with state in the bundle yet";
}

// The library file the bundle's manifest names (the same for every plug-in).
std::string ManifestBinary(const std::string& bundle)
{
    std::ifstream in(bundle + "/manifest.ttl");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    const std::string s = text.str();
    return std::regex_search(s, m, std::regex("lv2:binary <([^>]+)>")) ? bundle + "/" + m[1].str() : "";
}

std::size_t OrderRank(const std::string& uri)
{
    for (std::size_t i = 0; i < uris::kPluginCount; ++i)
        if (uri == uris::kPluginOrder[i])
            return i;
    return uris::kPluginCount;
}

// Every URI the Turtle describes has a registration, no URI has two, and no
// registration lacks its table; the descriptors follow the library's fixed
// order. A class registered under two URIs does not link, and a URI registered
// twice (a mono subclass that kept its stereo parent's URI) shows here.
TEST_P(EveryPlugin, LibraryRegistersEachDescribedUriOnceInTheFixedOrder)
{
    const auto plugins = ShippedPlugins();
    if (plugins.empty())
        GTEST_SKIP() << "no plug-ins in the shipped bundle yet";
    VORN_REQUIRE_BUNDLE(GetParam().dir);
    const std::string library = ManifestBinary(GetParam().dir);
    ASSERT_FALSE(library.empty()) << "the manifest names no binary";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto descriptorAt = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
    ASSERT_NE(descriptorAt, nullptr);

    std::vector<std::string> registered;
    for (std::uint32_t i = 0; const LV2_Descriptor* d = descriptorAt(i); ++i)
        registered.emplace_back(d->URI);
    dlclose(handle);

    std::multiset<std::string> described;
    for (const ListedPlugin& p : plugins)
        described.insert(p.uri);
    EXPECT_EQ(std::multiset<std::string>(registered.begin(), registered.end()), described);
    for (std::size_t i = 1; i < registered.size(); ++i)
        EXPECT_LT(OrderRank(registered[i - 1]), OrderRank(registered[i])) << registered[i - 1] << ", " << registered[i];
}

// lv2:hardRTCapable is claimed by every plug-in whose run never waits for
// another thread, and only by those: the three convolution plug-ins wait for
// their section threads when these are late.
TEST_P(EveryPlugin, OnlyPluginsWhoseRunNeverWaitsClaimHardRealTime)
{
    const auto plugins = ShippedPlugins();
    if (plugins.empty())
        GTEST_SKIP() << "no plug-ins in the shipped bundle yet";
    VORN_REQUIRE_BUNDLE(GetParam().dir);
    const std::set<std::string> waiting = {VORN_PLUGIN_URI("vorn-convolution-reverb"),
                                           VORN_PLUGIN_URI("vorn-convolution-reverb-stereo"),
                                           VORN_PLUGIN_URI("vorn-cab-ir")};
    Host host({GetParam().dir});
    LilvNode* hardRt = lilv_new_uri(host.World(), LV2_CORE__hardRTCapable);
    std::size_t found = 0;
    for (const ListedPlugin& listed : plugins)
    {
        const LilvPlugin* plugin = host.Find(listed.uri);
        ASSERT_NE(plugin, nullptr) << listed.uri;
        LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
        const bool claims = lilv_nodes_contains(optional, hardRt);
        lilv_nodes_free(optional);
        const bool waits = waiting.count(listed.uri) != 0;
        found += waits ? 1 : 0;
        EXPECT_EQ(claims, !waits) << listed.uri;
    }
    lilv_node_free(hardRt);
    EXPECT_EQ(found, waiting.size());
}

INSTANTIATE_TEST_SUITE_P(Bundles, EveryPlugin,
                         ::testing::Values(BundleCase{"main", MainBundle()}, BundleCase{"baseline", BaselineBundle()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::host::test
