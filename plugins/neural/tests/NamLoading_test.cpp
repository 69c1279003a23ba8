// How models reach the neural amp modeller in the test host: through the
// worker, synchronously without one, spaced out when the size control moves,
// collapsed while a load is in flight, unloaded, and several instances at
// once. Loads are counted by the load lines the plug-in prints.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/Uris.h"
#include "plugins/neural/tests/NamHost.h"
#include "plugins/neural/tests/NamTestFiles.h"
#include "testhost/RtCheckExpect.h"

namespace vorn::test {
namespace {

using host::PatchValue;
using host::PluginInstance;
using host::WorkerMode;

class NamLoadingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_NAM_BUNDLE();
        NamMainHost().Log().Clear();
        // Models told apart by their loudness.
        for (int i = 0; i < 4; ++i)
            WriteLinearModel(Model(i), {0.5f, 0.25f}, std::nullopt, "\"loudness\": " + std::to_string(-10 - i));
    }

    std::string Model(int i) const { return (dir_ / ("model" + std::to_string(i) + ".nam")).string(); }
    static std::vector<std::string> Errors() { return NamMainHost().Log().Texts(host::LogLevel::Error); }
    static float Loudness(const PluginInstance& p)
    {
        const auto sent = MetadataSent(p);
        return sent.empty() ? NAN : static_cast<float>(sent.back()[2]);
    }

    ScratchDir dir_;
};

host::InstanceOptions WithWorker(WorkerMode mode, double rate = 48000)
{
    host::InstanceOptions o = NamOptions();
    o.worker = mode;
    o.sampleRate = rate;
    return o;
}

// Runs `blocks` blocks of 64 frames, calling `before(block)` first; returns
// the load lines printed meanwhile.
std::size_t CountLoads(PluginInstance& p, int blocks, const std::function<void(int)>& before)
{
    StdoutCapture capture;
    for (int b = 0; b < blocks; ++b)
    {
        before(b);
        p.Run(64);
    }
    Settle(p);
    return LoadLines(capture.Text()).size();
}

TEST_F(NamLoadingTest, WorkerLoadShowsTypeMetadataAndRequestedSize)
{
    PluginInstance p(NamMainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    p.SetControl("model_size", 0.75f);
    StdoutCapture loads;
    LoadModel(p, Model(1));
    EXPECT_EQ(LoadLines(loads.Text()).size(), 1u);
    EXPECT_EQ(p.Control("model_type"), 2.0f);
    // Through the worker: the size the request carried.
    EXPECT_EQ(p.Control("loaded_size"), 0.75f);
    EXPECT_EQ(Loudness(p), -11.0f);
    ASSERT_TRUE(p.LastSet(uris::kNamModelFile));
    EXPECT_EQ(p.LastSet(uris::kNamModelFile)->text, Model(1));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(NamLoadingTest, WithoutWorkerTheLoadHappensInTheSameBlockAndShowsTheModelsWeight)
{
    PluginInstance p(NamMainHost(), kNamUri, WithWorker(WorkerMode::None));
    SetNeutral(p);
    p.SetControl("model_size", 0.75f);
    StdoutCapture loads;
    p.PatchSet(uris::kNamModelFile, PatchValue::Path(Model(2)));
    p.Run(64);
    EXPECT_EQ(LoadLines(loads.Text()).size(), 1u);
    EXPECT_EQ(p.Control("model_type"), 2.0f);
    EXPECT_EQ(p.Control("loaded_size"), 1.0f);
    p.Run(64);
    EXPECT_EQ(Loudness(p), -12.0f);
}

// At 48 kHz the hold-off is 3200 samples, 50 blocks of 64: a change of the
// size loads once at once; when the hold-off has run out exactly, nothing
// more follows for a size that has not moved since.
TEST_F(NamLoadingTest, SizeChangeLoadsOnceAt48kHz)
{
    PluginInstance p(NamMainHost(), kNamUri, WithWorker(WorkerMode::Synchronous));
    SetNeutral(p);
    LoadModel(p, Model(0));
    const std::size_t loads = CountLoads(p, 120, [&](int b) {
        if (b == 10)
            p.SetControl("model_size", 0.5f);
    });
    EXPECT_EQ(loads, 1u);
}

// Moves within the hold-off are gathered: one load at the first move, one
// more for the size the port shows when the hold-off has run out.
TEST_F(NamLoadingTest, SizeMovesWithinTheHoldOffAreGatheredIntoOneMoreLoad)
{
    PluginInstance p(NamMainHost(), kNamUri, WithWorker(WorkerMode::Synchronous));
    SetNeutral(p);
    LoadModel(p, Model(0));
    const std::size_t loads = CountLoads(p, 120, [&](int b) {
        if (b >= 10 && b < 40)
            p.SetControl("model_size", 0.5f + 0.01f * static_cast<float>(b - 10));
    });
    EXPECT_EQ(loads, 2u);
}

// At 44.1 kHz the hold-off (2940 samples) is not a whole number of blocks: it
// runs out inside a block, which loads the size again.
TEST_F(NamLoadingTest, SizeChangeLoadsAgainWhenTheHoldOffRunsOutInsideABlock)
{
    PluginInstance p(NamMainHost(), kNamUri, WithWorker(WorkerMode::Synchronous, 44100));
    SetNeutral(p);
    LoadModel(p, Model(0));
    const std::size_t loads = CountLoads(p, 120, [&](int b) {
        if (b == 10)
            p.SetControl("model_size", 0.5f);
    });
    EXPECT_EQ(loads, 2u);
}

// While a load is with the worker, later requests wait; however many came,
// one load of the latest path follows.
TEST_F(NamLoadingTest, RequestsDuringALoadCollapseIntoOneLoadOfTheLast)
{
    PluginInstance p(NamMainHost(), kNamUri, WithWorker(WorkerMode::Held));
    SetNeutral(p);
    StdoutCapture capture;
    p.PatchSet(uris::kNamModelFile, PatchValue::Path(Model(0)));
    p.Run(64);
    for (int i = 1; i <= 3; ++i)
    {
        p.PatchSet(uris::kNamModelFile, PatchValue::Path(Model(i)));
        p.Run(64);
    }
    EXPECT_EQ(p.GetWorker().Scheduled(), 1u);
    p.GetWorker().Release(1);
    ASSERT_TRUE(p.GetWorker().WaitIdle());
    p.Run(64);  // the reply arrives
    p.Run(64);  // the waiting request goes out
    EXPECT_EQ(Loudness(p), -10.0f);
    p.GetWorker().Release(10);
    Settle(p);
    EXPECT_EQ(LoadLines(capture.Text()).size(), 2u);
    EXPECT_EQ(Loudness(p), -13.0f);
    EXPECT_EQ(p.LastSet(uris::kNamModelFile)->text, Model(3));
}

// An empty path unloads: no model, no metadata, and the old model is deleted
// on the worker, never on the audio thread.
TEST_F(NamLoadingTest, EmptyPathUnloadsOnTheWorker)
{
    VORN_REQUIRE_RT_CHECK();
    PluginInstance p(NamMainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    {
        StdoutCapture quiet;
        LoadModel(p, Model(0));
    }
    ASSERT_EQ(p.Control("model_type"), 2.0f);
    const float shownSize = p.Control("loaded_size");
    host::rt::Reset();
    p.PatchSet(uris::kNamModelFile, PatchValue::Path(""));
    p.Run(64);
    Settle(p);
    p.Run(64);
    EXPECT_TRUE(host::rt::Passes(host::rt::Snapshot())) << host::rt::Snapshot().Text();
    EXPECT_EQ(p.Control("model_type"), 0.0f);
    EXPECT_EQ(p.Control("loaded_size"), shownSize);
    EXPECT_EQ(MetadataSent(p).back()[0], 0.0);
    const std::vector<float> in = TestSignal(640);
    EXPECT_EQ(Process(p, in, host::BlockPlan::Fixed(64)), in);
}

// Two instances asking for the same large model at the same moment each load
// their own copy.
TEST_F(NamLoadingTest, TwoInstancesLoadingAtOnceEachGetTheirOwnModel)
{
    std::vector<float> taps(200000);
    for (std::size_t i = 0; i < taps.size(); ++i)
        taps[i] = (i % 7 == 0 ? 0.5f : -0.01f) / static_cast<float>(1 + i / 1000);
    WriteLinearModel(dir_ / "large.nam", taps, std::nullopt, "\"loudness\": -18");
    PluginInstance a(NamMainHost(), kNamUri, NamOptions());
    PluginInstance b(NamMainHost(), kNamUri, NamOptions());
    SetNeutral(a);
    SetNeutral(b);
    StdoutCapture capture;
    const std::string path = (dir_ / "large.nam").string();
    a.PatchSet(uris::kNamModelFile, PatchValue::Path(path));
    b.PatchSet(uris::kNamModelFile, PatchValue::Path(path));
    a.Run(64);
    b.Run(64);
    Settle(a);
    Settle(b);
    EXPECT_EQ(LoadLines(capture.Text()).size(), 2u);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(a.Control("model_type"), 2.0f);
    EXPECT_EQ(b.Control("model_type"), 2.0f);
    // Each runs its own model: the same input gives the same output, and
    // running one does not move the other.
    const std::vector<float> in = TestSignal(2048);
    const std::vector<float> outA = Process(a, in, host::BlockPlan::Fixed(64));
    const std::vector<float> outB = Process(b, in, host::BlockPlan::Fixed(64));
    EXPECT_EQ(outA, outB);
}

}  // namespace
}  // namespace vorn::test
