// What the neural amp modeller tells its user interface besides ports and what
// it saves: the tone stack's response curve (against the tone stack measured
// through the plug-in), when the curve is sent, and the model path saved and
// restored, through lilv, through the host's file browser for a path inside the
// bundle, and through restores a host should never send.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/Uris.h"
#include "plugins/neural/nam/tests/NamHost.h"
#include "plugins/neural/nam/tests/NamTestFiles.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using host::PatchValue;
using host::PluginInstance;
using RawProperty = host::PluginInstance::RawProperty;

constexpr std::uint32_t kHoldOff = 48000 / 15;  // frames of the curve's wait at 48 kHz

// Each check runs in both bundles (the x86-64-v3 and the baseline library).
struct Bundle
{
    const char* name;
    host::Host& (*host)();
    std::string (*folder)();
};

class NamStateTest : public testing::TestWithParam<Bundle>
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(GetParam().folder());
        H().Log().Clear();
        WriteLinearModel(Model("a"), {0.5f, 0.25f}, std::nullopt, "\"loudness\": -11");
        WriteLinearModel(Model("b"), {0.25f}, std::nullopt, "\"loudness\": -12");
    }
    std::string Model(const std::string& name) const { return (dir_.Path() / (name + ".nam")).string(); }
    static host::Host& H() { return GetParam().host(); }
    static std::vector<std::string> Errors() { return H().Log().Texts(host::LogLevel::Error); }
    static std::string EchoedPath(const PluginInstance& p)
    {
        const auto sent = NotificationsOf(p, uris::kNamModelFile);
        return sent.empty() ? "<none>" : sent.back().text;
    }
    static float Loudness(const PluginInstance& p)
    {
        const auto sent = MetadataSent(p);
        return sent.empty() ? NAN : static_cast<float>(sent.back()[2]);
    }
    static std::vector<double> Curve(PluginInstance& p)
    {
        p.ClearNotifications();
        p.PatchGet(uris::kNamFrequencyResponse);
        p.Run(64);
        const auto sent = NotificationsOf(p, uris::kNamFrequencyResponse);
        return sent.empty() ? std::vector<double>{} : sent.back().numbers;
    }
    void Restore(PluginInstance& p, const std::vector<RawProperty>& state, LV2_State_Status expected,
                 PluginInstance::RawPathMapping mapping = {})
    {
        StdoutCapture quiet;
        EXPECT_EQ(p.RestoreRaw(state, mapping), expected);
        p.Run(64);
        Settle(p);
        p.Run(64);
    }

    TempDir dir_;
};

RawProperty PathProperty(const std::string& path, const char* type = LV2_ATOM__Path, bool withNul = true)
{
    RawProperty r;
    r.key = uris::kNamModelFile;
    r.type = type;
    r.bytes.assign(path.begin(), path.end());
    if (withNul)
        r.bytes.push_back('\0');
    return r;
}

RawProperty IntProperty(std::int32_t value)
{
    RawProperty r;
    r.key = uris::kNamModelFile;
    r.type = LV2_ATOM__Int;
    r.bytes.resize(sizeof value);
    std::memcpy(r.bytes.data(), &value, sizeof value);
    return r;
}

struct CurveCase
{
    const char* name;
    float type, bass, mid, treble;
    double topDb, bottomDb;
};

// The curve's header is the display's frame for the stack; its magnitudes are
// what the stack does to a sine through the plug-in (gate off, 0 dB, no model).
TEST_P(NamStateTest, ResponseCurveIsTheToneStackMeasuredThroughThePlugin)
{
    const CurveCase cases[] = {
        {"passive_one", 0, 8, 3, 6, 5, -30},
        {"passive_two", 1, 2, 9, 4, 5, -30},
        {"baxandall", 2, 10, 5, 0, 20, -20},
    };
    for (const CurveCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        PluginInstance p(H(), kNamUri, NamOptions());
        SetNeutral(p);
        p.SetControl("tone_stack", c.type);
        p.SetControl("bass", c.bass);
        p.SetControl("mid", c.mid);
        p.SetControl("treble", c.treble);
        p.Run(64);
        const std::vector<double> curve = Curve(p);
        ASSERT_EQ(curve.size(), nam_ports::ResponseValues());
        EXPECT_EQ(curve[0], 30.0);
        EXPECT_EQ(curve[1], 20000.0);
        EXPECT_EQ(curve[2], c.topDb);
        EXPECT_EQ(curve[3], c.bottomDb);
        // Every seventh grid point, 30 Hz to about 13 kHz.
        for (std::uint32_t i = 0; i < nam_ports::kResponsePoints; i += 7)
        {
            const double f = ResponseGridHz(i);
            SCOPED_TRACE(f);
            EXPECT_NEAR(ToDb(curve[4 + i]), ToDb(MeasureGain(p, f)), 0.05);
        }
    }
}

TEST_P(NamStateTest, WithoutToneStackTheCurveIsZero)
{
    PluginInstance p(H(), kNamUri, NamOptions());
    SetNeutral(p);
    p.Run(64);
    const std::vector<double> curve = Curve(p);
    ASSERT_EQ(curve.size(), nam_ports::ResponseValues());
    EXPECT_EQ(curve[2], 5.0);
    EXPECT_EQ(curve[3], -30.0);
    for (std::uint32_t i = 4; i < curve.size(); ++i)
        EXPECT_EQ(curve[i], 0.0);
}

// A knob turn sends one curve a fifteenth of a second later; turning again
// meanwhile does not put it off. A request with nothing waiting is answered in
// its own block.
TEST_P(NamStateTest, CurveFollowsAChangeAfterItsWaitWhichLaterChangesDoNotRestart)
{
    PluginInstance p(H(), kNamUri, NamOptions());
    SetNeutral(p);
    p.SetControl("tone_stack", 0.0f);
    RunBlocks(p, 100, 64);
    p.ClearNotifications();
    const std::uint64_t first = p.BlocksRun();
    for (int b = 0; b < 100; ++b)
    {
        if (b == 0)
            p.SetControl("bass", 2.0f);
        if (b == 10)
            p.SetControl("treble", 9.0f);
        p.Run(64);
    }
    const auto blocks = NotificationBlocks(NotificationsOf(p, uris::kNamFrequencyResponse));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0] - first, kHoldOff / 64 - 1) << "sent in the block where the wait runs out";

    p.ClearNotifications();
    p.PatchGet(uris::kNamFrequencyResponse);
    p.Run(64);
    EXPECT_EQ(NotificationsOf(p, uris::kNamFrequencyResponse).size(), 1u);
}

TEST_P(NamStateTest, AskingForTheModelSizeSendsNothing)
{
    PluginInstance p(H(), kNamUri, NamOptions());
    RunBlocks(p, 100, 64);
    p.ClearNotifications();
    p.PatchGet(uris::kNamModelSize);
    p.Run(64);
    EXPECT_TRUE(p.Notifications().empty());
}

TEST_P(NamStateTest, WithoutModelNothingIsSavedWithOneThePathAsAPortablePath)
{
    PluginInstance p(H(), kNamUri, NamOptions());
    p.Run(64);
    EXPECT_TRUE(p.SaveRaw().empty());
    {
        StdoutCapture quiet;
        LoadModel(p, Model("a"));
    }
    const auto saved = p.SaveRaw();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].key, uris::kNamModelFile);
    EXPECT_EQ(saved[0].type, LV2_ATOM__Path);
    EXPECT_EQ(saved[0].flags, static_cast<std::uint32_t>(LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
    EXPECT_EQ(std::string(saved[0].bytes.data()), Model("a"));
    EXPECT_EQ(saved[0].bytes.size(), Model("a").size() + 1);
}

// Through lilv, into an instance that is active and one that is not yet: both
// play the saved model (the same output as the instance that saved it).
TEST_P(NamStateTest, StateRestoresTheModelBeforeAndAfterActivation)
{
    PluginInstance a(H(), kNamUri, NamOptions());
    SetNeutral(a);
    {
        StdoutCapture quiet;
        LoadModel(a, Model("a"));
    }
    host::StatePtr state = a.SaveState();
    const std::vector<float> in = Guitar(4096);
    const std::vector<float> expected = Process(a, in, 64);

    for (bool activeFirst : {true, false})
    {
        SCOPED_TRACE(activeFirst ? "restored while active" : "restored before activation");
        PluginInstance b(H(), kNamUri, NamOptions());
        SetNeutral(b);
        if (activeFirst)
            b.Run(64);
        {
            StdoutCapture quiet;
            b.RestoreState(state.get());
            b.Run(0);
            Settle(b);
        }
        EXPECT_EQ(EchoedPath(b), Model("a"));
        EXPECT_EQ(b.Control("model_type"), 2.0f);
        EXPECT_EQ(Loudness(b), -11.0f);
        EXPECT_EQ(Process(b, in, 64), expected);
    }
    EXPECT_TRUE(Errors().empty());
}

// A saved path inside the plug-in's bundle is the host's file browser's to
// map (with the plug-in's resource folder and no browser folder), never
// state:mapPath's; every string the browser hands out goes back to it.
TEST_P(NamStateTest, BundlePathIsMappedByTheFileBrowser)
{
    const std::string bundle = fs::canonical(GetParam().folder()).string() + "/";
    const fs::path installed = dir_.Path() / "installed";
    fs::create_directories(installed / "models");
    WriteLinearModel(installed / "models" / "factory.nam", {0.5f}, std::nullopt, "\"loudness\": -13");
    H().FileBrowser().SetPathMapping(bundle, installed.string() + "/");

    PluginInstance p(H(), kNamUri, NamOptions());
    SetNeutral(p);
    p.Run(64);
    const std::size_t mapsBefore = H().FileBrowser().MapCalls().size();
    Restore(p, {PathProperty(bundle + "models/factory.nam")}, LV2_STATE_SUCCESS, {true, true});
    H().FileBrowser().SetPathMapping("", "");

    const auto maps = H().FileBrowser().MapCalls();
    ASSERT_EQ(maps.size(), mapsBefore + 1);
    EXPECT_EQ(maps.back().path, bundle + "models/factory.nam");
    EXPECT_EQ(maps.back().resourceFolder, "impulseFiles/reverb");
    EXPECT_TRUE(maps.back().browserFolderNull);
    EXPECT_EQ(H().FileBrowser().Outstanding(), 0u);
    EXPECT_EQ(EchoedPath(p), (installed / "models" / "factory.nam").string());
    EXPECT_EQ(Loudness(p), -13.0f);
    EXPECT_TRUE(Errors().empty()) << "state:mapPath answering null was never asked";
}

struct BadRestore
{
    const char* name;
    std::vector<RawProperty> (*state)(const fs::path& dir);
    PluginInstance::RawPathMapping mapping;
    LV2_State_Status status;
    int errors;
    bool loadsRestored;  // else the first model plays on
};

const BadRestore kBadRestores[] = {
    {"integer", [](const fs::path&) { return std::vector{IntProperty(7)}; }, {}, LV2_STATE_ERR_BAD_TYPE, 1, false},
    {"missing_key", [](const fs::path&) { return std::vector<RawProperty>{}; }, {}, LV2_STATE_SUCCESS, 0, false},
    {"path_of_2000_bytes",
     [](const fs::path& d) {
         return std::vector{PathProperty(d.string() + std::string(2000 - d.string().size(), 'x'))};
     },
     {},
     LV2_STATE_SUCCESS,
     1,
     false},
    {"path_without_nul",
     [](const fs::path& d) { return std::vector{PathProperty((d / "b.nam").string(), LV2_ATOM__Path, false)}; },
     {},
     LV2_STATE_SUCCESS,
     1,
     false},
    {"a_folder",
     [](const fs::path& d) { return std::vector{PathProperty(d.string())}; },
     {},
     LV2_STATE_SUCCESS,
     1,
     false},
    {"as_a_string",
     [](const fs::path& d) { return std::vector{PathProperty((d / "b.nam").string(), LV2_ATOM__String)}; },
     {},
     LV2_STATE_SUCCESS,
     0,
     true},
    {"map_path_answering_null",
     [](const fs::path& d) { return std::vector{PathProperty((d / "b.nam").string())}; },
     {true, true},
     LV2_STATE_SUCCESS,
     1,
     true},
    {"no_free_path",
     [](const fs::path& d) { return std::vector{PathProperty((d / "b.nam").string())}; },
     {false, false},
     LV2_STATE_SUCCESS,
     0,
     true},
};

// Each: the status a host is owed, at most one error, finite output, the model
// as it should be, and a valid state restores afterwards.
TEST_P(NamStateTest, RestoresAHostShouldNeverSendChangeNothingOrKeepThePath)
{
    for (const BadRestore& bad : kBadRestores)
    {
        SCOPED_TRACE(bad.name);
        H().Log().Clear();
        PluginInstance p(H(), kNamUri, NamOptions());
        SetNeutral(p);
        {
            StdoutCapture quiet;
            LoadModel(p, Model("a"));
        }
        H().Log().Clear();
        Restore(p, bad.state(dir_.Path()), bad.status, bad.mapping);
        EXPECT_EQ(static_cast<int>(Errors().size()), bad.errors);
        EXPECT_EQ(Loudness(p), bad.loadsRestored ? -12.0f : -11.0f);
        EXPECT_EQ(p.Control("model_type"), 2.0f);
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);

        Restore(p, {PathProperty(Model("a"))}, LV2_STATE_SUCCESS);
        Restore(p, {PathProperty(Model("b"))}, LV2_STATE_SUCCESS);
        EXPECT_EQ(Loudness(p), -12.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(NamState, NamStateTest,
                         testing::Values(Bundle{"main", &MainHost, &MainBundle},
                                         Bundle{"baseline", &BaselineHost, &BaselineBundle}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test
