// The LSTM amplifier in the test host: its ports, the chain without a model
// (the 30 Hz high-pass against its design), the shared models through the
// plug-in against the offline chain, the trim ramp and the meter, the tone
// stack's response curve, the saved state, and the checks every plug-in runs.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "dsp/BaxandallToneStack.h"
#include "framework/Uris.h"
#include "neural/tests/ModelTestSupport.h"
#include "plugins/neural/ml/tests/MlHost.h"

namespace vorn::test {
namespace {

using host::PatchValue;
using host::PluginInstance;
using host::WorkerMode;
using RawProperty = host::PluginInstance::RawProperty;

class MlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        MainHost().Log().Clear();
    }
};

TEST_F(MlTest, TurtleDescribesThePortTable)
{
    ExpectPortsMatchTable(ml_ports::kPlugin);
}

// Without a model, with the tone stack bypassed and no sag, the plug-in is its
// Chebyshev high-pass: 1 dB ripple, the ripple's edge at 30 Hz.
TEST_F(MlTest, WithoutAModelTheChainIsTheHighPass)
{
    PluginInstance p(MainHost(), kMlUri, MlOptions());
    p.SetControl("tone", -1.0f);
    struct Point
    {
        double hz, db, tolerance;
    };
    for (const Point& point : {Point{1000, -0.009, 0.05}, Point{100, -0.65, 0.1}, Point{60, -1.0, 0.1},
                               Point{30, -1.0, 0.1}, Point{20, -13.4, 0.5}, Point{10, -34.0, 1.0}})
        EXPECT_NEAR(ToDb(MeasureGain(p, point.hz)), point.db, point.tolerance) << point.hz << " Hz";
    EXPECT_EQ(p.Control("gain_enabled"), 0.0f);
    EXPECT_TRUE(Errors(MainHost()).empty());
}

// A model chosen by saved state: after the fade-in from activation, the output
// is the offline chain's (the model warmed as the plug-in warms it, gain
// control 5 = 0.5, parameter 0, the high-pass), within 1e-5.
TEST_F(MlTest, SharedModelsMatchTheOfflineChain)
{
    const std::vector<float> input = ReferenceInput();
    if (input.empty())
        GTEST_SKIP() << "shared reference input not found under " << SharedDir().string();
    struct Case
    {
        const char* file;
        float gainEnabled;
    };
    for (const Case& c : {Case{"lstm-json/synthetic_lstm_plugin_n1_h20.json", 0.0f},
                          Case{"lstm-json/synthetic_lstm_plugin_n3_h40.json", 1.0f}})
    {
        SCOPED_TRACE(c.file);
        const auto path = SharedModel(c.file);
        VORN_REQUIRE_SHARED_MODEL(path);
        for (host::Host* h : {&MainHost(), &BaselineHost()})
        {
            PluginInstance p(*h, kMlUri, MlOptions());
            RestoreModel(p, path.string());
            const std::vector<float> out = Process(p, input, 64);
            EXPECT_EQ(p.Control("gain_enabled"), c.gainEnabled);
            const std::vector<float> want = OfflineChain(path.string(), input, 0.5f);
            double peak = 0, worst = 0;
            for (std::size_t i = kFade; i < out.size(); ++i)
            {
                peak = std::max(peak, std::fabs(static_cast<double>(want[i])));
                worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - want[i]));
            }
            EXPECT_GT(peak, 0.01);
            EXPECT_LE(worst, 1e-5 * std::max(1.0, peak));
        }
    }
}

// The trim moves linearly over 0.1 s: at Nyquist the high-pass passes a
// signal unchanged, so the output's magnitude is the trim gain times 0.5.
TEST_F(MlTest, TrimRampsOverATenthOfASecondAndTheMeterFollows)
{
    PluginInstance p(MainHost(), kMlUri, MlOptions());
    p.SetControl("tone", -1.0f);
    std::vector<float> nyquist(4 * kFade);
    for (std::size_t i = 0; i < nyquist.size(); ++i)
        nyquist[i] = (i % 2 ? -0.5f : 0.5f);
    const std::size_t step = 2 * kFade;
    const std::vector<float> out = Process(p, nyquist, 64, [&](std::uint64_t b) {
        if (b * 64 == step)
            p.SetControl("trim", -6.0f);
    });
    const double target = 0.5 * std::exp(-6.0 * 0.115129255);
    EXPECT_NEAR(std::fabs(out[step - 1]), 0.5, 1e-3);
    EXPECT_NEAR(std::fabs(out[step + 2399]), 0.5 * 0.750594, 1e-3);
    EXPECT_NEAR(std::fabs(out[step + 4799]), target, 1e-3);
    EXPECT_NEAR(std::fabs(out.back()), target, 1e-3);
    EXPECT_NEAR(p.Control("input_level"), 20 * std::log10(target), 0.01);

    // Silence reads -200 dB at the next meter period.
    std::vector<float> silence(4800 * 2, 0.0f);
    Process(p, silence, 64);
    EXPECT_EQ(p.Control("input_level"), -200.0f);
}

std::vector<double> ResponseValues(PluginInstance& p)
{
    p.ClearNotifications();
    p.PatchGet(uris::kFrequencyResponseVector);
    p.Run(64);
    const auto sent = NotificationsOf(p, uris::kFrequencyResponseVector);
    return sent.empty() ? std::vector<double>{} : sent.back().numbers;
}

// The curve: 1.0 everywhere while bass, middle and treble are all 0.5 (the
// stack is bypassed); otherwise the stack's own magnitude times its gain.
TEST_F(MlTest, ResponseCurveIsTheToneStacksMagnitude)
{
    PluginInstance p(MainHost(), kMlUri, MlOptions());
    p.Run(64);
    const std::vector<double> flat = ResponseValues(p);
    ASSERT_EQ(flat.size(), 68u);
    EXPECT_EQ(std::vector<double>(flat.begin(), flat.begin() + 4), (std::vector<double>{30, 20000, 20, -20}));
    for (std::size_t i = 4; i < 68; ++i)
        EXPECT_EQ(flat[i], 1.0);

    p.SetControl("bass", 0.8f);
    p.SetControl("mid", 0.3f);
    p.SetControl("treble", 0.6f);
    const std::vector<double> shaped = ResponseValues(p);
    ASSERT_EQ(shaped.size(), 68u);
    QmNumerics::BaxandallToneStack stack;
    stack.InitTransform(48000.0, 300.0, 300.0);
    stack.Design(0.8f, 0.3f, 0.6f);
    for (std::size_t i = 0; i < 64; ++i)
    {
        const float f = static_cast<float>(
            std::exp(std::log(30.0) + static_cast<double>(i) * (std::log(22050.0) - std::log(30.0)) / 64.0));
        const double want = stack.GetFrequencyResponse(f) * stack.OutputGain();
        EXPECT_NEAR(shaped[4 + i], want, 1e-6 * want) << f << " Hz";
    }
}

TEST_F(MlTest, StateSavesThePathAndTheVersion)
{
    PluginInstance p(MainHost(), kMlUri, MlOptions());
    p.Run(64);
    const auto saved = p.SaveRaw();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].key, uris::kMlModelFile);
    EXPECT_EQ(saved[0].type, LV2_ATOM__Path);
    EXPECT_EQ(std::string(saved[0].bytes.data()), Tone("clean.json").string());
    EXPECT_EQ(saved[1].key, uris::kMlVersion);
    EXPECT_EQ(saved[1].type, LV2_ATOM__Float);
    ASSERT_EQ(saved[1].bytes.size(), 4u);
    float version;
    std::memcpy(&version, saved[1].bytes.data(), 4);
    EXPECT_EQ(version, 1.0f);

    // No model: an empty string of one byte.
    PluginInstance none(MainHost(), kMlUri, MlOptions());
    none.SetControl("tone", -1.0f);
    none.Run(64);
    const auto empty = none.SaveRaw();
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0].type, LV2_ATOM__String);
    EXPECT_EQ(empty[0].bytes, std::vector<char>{'\0'});

    // Restored and saved again before it ever ran: the path is kept.
    PluginInstance idle(MainHost(), kMlUri, MlOptions());
    RestoreModel(idle, Tone("lead.json").string());
    const auto kept = idle.SaveRaw();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::string(kept[0].bytes.data()), Tone("lead.json").string());

    // Through lilv into a new instance: the same model plays.
    host::StatePtr state = p.SaveState();
    PluginInstance q(MainHost(), kMlUri, MlOptions());
    q.SetControl("tone", 3.0f);  // the saved path wins over the tone port
    q.RestoreState(state.get());
    q.Run(64);
    EXPECT_EQ(EchoedPaths(q), std::vector<std::string>{Tone("clean.json").string()});
}

// A model file of another type is refused (LV2_STATE_ERR_BAD_TYPE, logged by
// name); the version is still taken, so the instance chooses by path - and
// has none.
TEST_F(MlTest, RestoreOfAnotherTypeIsRefused)
{
    PluginInstance p(MainHost(), kMlUri, MlOptions());
    p.SetControl("tone", 1.0f);
    const std::int32_t seven = 7;
    RawProperty file{uris::kMlModelFile, LV2_ATOM__Int, std::vector<char>(4)};
    std::memcpy(file.bytes.data(), &seven, 4);
    const float one = 1.0f;
    RawProperty version{uris::kMlVersion, LV2_ATOM__Float, std::vector<char>(4)};
    std::memcpy(version.bytes.data(), &one, 4);
    EXPECT_EQ(p.RestoreRaw({file, version}), LV2_STATE_ERR_BAD_TYPE);
    EXPECT_TRUE(MainHost().Log().Contains(host::LogLevel::Error, uris::kMlModelFile));
    p.Run(64);
    EXPECT_EQ(EchoedPaths(p), std::vector<std::string>{""});
    EXPECT_EQ(p.Control("gain_enabled"), 0.0f);
}

// One script for the three checks: controls moving, tone changes through the
// worker (synchronous, so every run swaps at the same sample) and a curve.
std::vector<float> Scripted(const host::InstanceOptions& o, host::Host& h, std::size_t* notifications)
{
    PluginInstance p(h, kMlUri, o);
    const std::vector<float> out = Process(p, PluckedClip(1.5, 48000.0), 64, [&](std::uint64_t b) {
        if (b == 20)
        {
            p.SetControl("gain", 7.0f);
            p.SetControl("bass", 0.7f);
            p.SetControl("input_sag", 0.5f);
            p.SetControl("output_sag", 0.3f);
            p.PatchGet(uris::kFrequencyResponseVector);
        }
        if (b == 200)
            p.SetControl("tone", 3.0f);
        if (b == 700)
            p.SetControl("tone", 2.0f);
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(MlTest, HostModesGiveTheSameOutput)
{
    EXPECT_GT(ExpectHostModesGiveTheSameOutput(Scripted, MlOptions(WorkerMode::Synchronous)), 0u);
}

TEST_F(MlTest, BothBuildsAgree)
{
    VORN_REQUIRE_BUNDLE(BaselineBundle());
    const std::vector<float> v3 = Scripted(MlOptions(WorkerMode::Synchronous), MainHost(), nullptr);
    const std::vector<float> base = Scripted(MlOptions(WorkerMode::Synchronous), BaselineHost(), nullptr);
    ASSERT_EQ(v3.size(), base.size());
    double worst = 0;
    for (std::size_t i = 0; i < v3.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(v3[i]) - base[i]));
    EXPECT_LE(worst, 1e-5);
}

// Model swaps through a threaded worker: loading, warming and deleting happen
// there; the audio thread only takes the models over.
TEST_F(MlTest, RunPassesTheRealTimeCheckDuringSwaps)
{
    ExpectRunPassesTheRealTimeCheck(
        [](const host::InstanceOptions& o, host::Host& h, std::size_t*) {
            PluginInstance p(h, kMlUri, o);
            std::vector<float> out = Process(p, PluckedClip(1.0, 48000.0), 64, [&](std::uint64_t b) {
                if (b == 10)
                    p.SetControl("tone", 4.0f);
                if (b == 400)
                    p.PatchSet(uris::kMlModelFile, PatchValue::Path(Tone("lead.json").string()));
            });
            Settle(p);
            const std::vector<float> more = Process(p, PluckedClip(0.5, 48000.0), 64);
            out.insert(out.end(), more.begin(), more.end());
            // The second load waits for the first swap's fades, which only
            // audio moves on, and then runs on the worker thread while the
            // audio goes on: play until its path comes back (watchdog 20 s).
            const std::string lead = Tone("lead.json").string();
            const auto last = [&p] {
                const std::vector<std::string> paths = EchoedPaths(p);
                return paths.empty() ? std::string() : paths.back();
            };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (last() != lead && std::chrono::steady_clock::now() < deadline)
            {
                Settle(p);
                RunBlocks(p, 16, 64);
            }
            EXPECT_EQ(last(), lead);
            return out;
        },
        MlOptions(), kMlUri);
}

}  // namespace
}  // namespace vorn::test
