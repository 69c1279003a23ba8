// The neural amp modeller with its model on its own thread, in the test host:
// at any block length the output is the output of the model on the audio
// thread, exactly one frame late (the host's nominal block, else its maximum,
// and 64 samples at the least); switching back brings the model home with its
// state, in the next block; and a thousand model changes while audio runs,
// with the switch going on and off, make no lock, wait or allocation on the
// audio thread and give finite output. The audio thread never waits for the
// model's thread, so where the output must be the model's the test gives the
// thread its time between blocks (AwaitModelThreads), as a real-time host's
// period does.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/Uris.h"
#include "plugins/neural/nam/tests/NamHost.h"
#include "plugins/neural/nam/tests/NamTestFiles.h"
#include "testhost/RtCheckExpect.h"
#include "testsupport/SharedFiles.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using host::BlockPlan;
using host::PatchValue;
using host::PluginInstance;

class NamBackgroundTest : public testing::Test
{
public:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        MainHost().Log().Clear();
        WriteLinearModel(Linear(), {0.5f, 0.25f, -0.125f, 0.0625f}, std::nullopt, "\"loudness\": -14");
        WriteLinearModel(Other(), {0.25f}, std::nullopt, "\"loudness\": -9");
    }
    std::string Linear() const { return (dir_.Path() / "linear.nam").string(); }
    std::string Other() const { return (dir_.Path() / "other.nam").string(); }

    // The output of `model` over `in`, with the model on its own thread or not.
    static std::vector<float> Play(const std::string& model, bool background, std::uint32_t maxBlock,
                                   const BlockPlan& plan, const std::vector<float>& in, std::int32_t nominalBlock = -1)
    {
        host::InstanceOptions options = NamOptions(maxBlock);
        options.nominalBlock = nominalBlock;
        PluginInstance p(MainHost(), kNamUri, options);
        SetNeutral(p);
        p.SetControl("calibrate_input", 1.0f);  // gains around the model, on whichever thread runs it
        p.SetControl("buffer", background ? 1.0f : 0.0f);
        {
            StdoutCapture quiet;
            LoadModel(p, model);
        }
        EXPECT_NE(p.Control("model_type"), 0.0f);
        const std::vector<float> out = Process(p, in, plan, [&](std::uint64_t) {
            if (background)
            {
                ASSERT_TRUE(AwaitModelThreads());
            }
        });
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
        return out;
    }

public:
    TempDir dir_;
};

struct PlanCase
{
    const char* name;
    std::uint32_t maxBlock;
    std::int32_t nominalBlock;  // -1: none given
    BlockPlan plan;
    std::uint32_t latency;
};

// Any host blocks, the latency constant: the nominal block when the host
// gives one, else the maximum, 64 at the least.
void ExpectBackgroundIsForegroundOneFrameLate(const std::string& model, std::size_t frames)
{
    const PlanCase cases[] = {
        {"blocks_of_16", 16, -1, BlockPlan::Fixed(16), 64},
        {"blocks_of_128", 128, -1, BlockPlan::Fixed(128), 128},
        {"blocks_of_4096", 4096, -1, BlockPlan::Fixed(4096), 4096},
        {"varying_up_to_512", 512, -1, BlockPlan::Varying(512), 512},
        {"varying_up_to_24", 24, -1, BlockPlan::Varying(24, 3), 64},
        {"nominal_128_of_2048", 2048, 128, BlockPlan::Fixed(128), 128},
        {"nominal_16_of_64", 64, 16, BlockPlan::Fixed(16), 64},
        {"nominal_256_varying_up_to_256", 1024, 256, BlockPlan::Varying(256, 5), 256},
    };
    const std::vector<float> in = Guitar(frames);
    for (const PlanCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> foreground =
            NamBackgroundTest::Play(model, false, c.maxBlock, c.plan, in, c.nominalBlock);
        const std::vector<float> background =
            NamBackgroundTest::Play(model, true, c.maxBlock, c.plan, in, c.nominalBlock);
        ASSERT_EQ(background.size(), in.size());
        // The first frame passes as it comes (neutral settings: the input).
        for (std::size_t i = 0; i < c.latency; ++i)
            ASSERT_EQ(background[i], in[i]) << i;
        double largest = 0.0;
        std::size_t where = 0;
        for (std::size_t i = c.latency; i < in.size(); ++i)
        {
            const double difference = std::fabs(double{background[i]} - foreground[i - c.latency]);
            if (difference > largest)
            {
                largest = difference;
                where = i;
            }
        }
        EXPECT_LE(largest, 1e-6) << "at sample " << where;
    }
}

TEST_F(NamBackgroundTest, OutputIsTheForegroundOutputOneFrameLateAtEveryBlockLength)
{
    ExpectBackgroundIsForegroundOneFrameLate(Linear(), 48000);
}

TEST_F(NamBackgroundTest, SameWithTheStandardModel)
{
    const fs::path model = SharedModel("nam/wavenet_a1_standard.nam");
    VORN_REQUIRE_SHARED_MODEL(model);
    ExpectBackgroundIsForegroundOneFrameLate(model.string(), 24000);
}

// Switched off, the model comes back from its thread with its state and plays
// on the audio thread again: with a model that remembers four samples, the
// output is exactly what an instance that never used the thread gives, from
// the first block whose start finds the model back. A thread given its time
// between blocks has it back for the block after the switch; without that
// time, it comes back when the thread gets there, however busy the machine.
TEST_F(NamBackgroundTest, SwitchedOffTheModelComesBackToTheAudioThread)
{
    const std::vector<float> in = Guitar(128 * 400);
    const std::vector<float> reference = Play(Linear(), false, 128, BlockPlan::Fixed(128), in);
    for (const bool timeGiven : {true, false})
    {
        SCOPED_TRACE(timeGiven ? "the thread given its time" : "the host never waiting");
        PluginInstance p(MainHost(), kNamUri, NamOptions(128));
        SetNeutral(p);
        p.SetControl("buffer", 1.0f);
        {
            StdoutCapture quiet;
            LoadModel(p, Linear());
        }
        const std::size_t switched = 128 * 40;
        Process(p, std::vector<float>(in.begin(), in.begin() + switched), 128,
                [&](std::uint64_t) { ASSERT_TRUE(AwaitModelThreads()); });
        p.SetControl("buffer", 0.0f);
        // The block of the switch still plays the thread's output.
        std::vector<float> block =
            Process(p, std::vector<float>(in.begin() + switched, in.begin() + switched + 128), 128);
        std::size_t at = switched + 128;
        if (timeGiven)
        {
            ASSERT_TRUE(AwaitModelThreads());
        }
        const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::size_t back = 0;  // where the model's output came back
        for (; at + 128 <= in.size(); at += 128)
        {
            block = Process(p, std::vector<float>(in.begin() + at, in.begin() + at + 128), 128);
            bool same = true;
            for (std::size_t i = 0; i < 128; ++i)
                same = same && std::fabs(block[i] - reference[at + i]) <= 1e-6f;
            if (back == 0 && same)
                back = at;
            if (back != 0)
            {
                ASSERT_TRUE(same) << "the model stays, from " << back << ": block at " << at;
            }
            if (back == 0)
            {
                ASSERT_LT(std::chrono::steady_clock::now(), watchdog) << "the model never came back";
                if (at + 2 * 128 > in.size())
                    at = switched + 128;  // more blocks of the same guitar while waiting
            }
        }
        if (timeGiven)
        {
            EXPECT_EQ(back, switched + 128) << "the block after the switch";
        }
        EXPECT_NE(back, 0u);
        EXPECT_EQ(p.Control("model_type"), 2.0f);
        EXPECT_TRUE(MainHost().Log().Texts(host::LogLevel::Error).empty());
    }
}

// Switched off while a new model is on its way from the worker: the new model
// arrives before the thread gives the old one back, and it is the new one that
// plays (the old one goes to the worker to be deleted).
TEST_F(NamBackgroundTest, ModelArrivingWhileTheThreadStopsIsKept)
{
    for (host::Host* h : {&MainHost(), &BaselineHost()})
    {
        host::InstanceOptions o = NamOptions(128);
        o.worker = host::WorkerMode::Held;
        PluginInstance p(*h, kNamUri, o);
        SetNeutral(p);
        p.SetControl("buffer", 1.0f);
        host::PluginInstance::RawProperty saved;
        saved.key = uris::kNamModelFile;
        saved.type = LV2_ATOM__Path;
        const std::string first = Linear();
        saved.bytes.assign(first.begin(), first.end());
        saved.bytes.push_back('\0');
        const std::vector<float> in = Guitar(128 * 60);
        {
            StdoutCapture quiet;
            ASSERT_EQ(p.RestoreRaw({saved}), LV2_STATE_SUCCESS);  // loaded at activation
            Process(p, std::vector<float>(in.begin(), in.begin() + 128 * 10), 128);
            p.PatchSet(uris::kNamModelFile, PatchValue::Path(Other()));
            p.Run(0);
            p.GetWorker().Release(1);
            ASSERT_TRUE(p.GetWorker().WaitIdle());
        }
        // The stop goes out in this block; the worker's reply comes in after it.
        p.SetControl("buffer", 0.0f);
        const std::vector<float> after = Process(p, std::vector<float>(in.begin() + 128 * 10, in.end()), 128,
                                                 [&](std::uint64_t) { ASSERT_TRUE(AwaitModelThreads()); });
        p.GetWorker().Release(10);
        Settle(p);

        const auto sent = MetadataSent(p);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back()[2], -9.0) << "the new model's loudness";
        const std::vector<float> reference = Play(Other(), false, 128, BlockPlan::Fixed(128), in);
        for (std::size_t i = 128 * 10; i < after.size(); ++i)
            ASSERT_NEAR(after[i], reference[128 * 10 + i], 1e-6) << i;
        EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    }
}

// A thousand model changes while audio runs in blocks of varying length, the
// switch going on and off: the audio thread takes no lock, waits on nothing
// and allocates nothing (the plug-in has no real-time permission), and the
// output stays finite.
TEST_F(NamBackgroundTest, AThousandModelChangesWhileAudioRunsStayWithinTheHandOver)
{
    VORN_REQUIRE_RT_CHECK();
    PluginInstance p(MainHost(), kNamUri, NamOptions(256));
    SetNeutral(p);
    p.SetControl("buffer", 1.0f);
    p.Run(64);
    int changes = 0;
    host::rt::Reset();
    {
        StdoutCapture quiet;
        Process(p, Guitar(48000 * 8), BlockPlan::Varying(256, 7), [&](std::uint64_t b) {
            if (b % 2 == 0 && changes < 1000)
            {
                p.PatchSet(uris::kNamModelFile, PatchValue::Path(changes % 2 ? Linear() : Other()));
                ++changes;
            }
            if (b % 97 == 50)
                p.SetControl("buffer", p.Control("buffer") == 0.0f ? 1.0f : 0.0f);
            if (b % 41 == 20)
                p.SetControl("calibration_level", static_cast<float>(b % 20) - 10.0f);
        });
        Settle(p);
    }
    const host::rt::Report report = host::rt::Snapshot();
    EXPECT_EQ(changes, 1000);
    EXPECT_TRUE(StaysWithinRtPermissions(report, kNamUri));
    EXPECT_TRUE(host::rt::Passes(report));
    EXPECT_EQ(p.NonFiniteBlocks(), 0u);
    EXPECT_TRUE(MainHost().Log().Texts(host::LogLevel::Error).empty());
}

}  // namespace
}  // namespace vorn::test
