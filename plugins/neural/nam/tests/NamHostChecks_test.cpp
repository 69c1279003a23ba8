// The checks every plug-in passes, on scripted runs of the neural amp
// modeller: its description against its port table, the host modes of real
// hosts, both library builds, finite output, and the real-time check while
// models come and go through a threaded worker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Uris.h"
#include "plugins/neural/nam/tests/NamHost.h"
#include "plugins/neural/nam/tests/NamTestFiles.h"
#include "testsupport/SharedFiles.h"

namespace vorn::test {
namespace {

using host::InstanceOptions;
using host::PatchValue;
using host::PluginInstance;

class NamHostChecks : public testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        WriteLinearModel(dir_.Path() / "a.nam", {0.7f, -0.2f, 0.1f}, 0.001f,
                         "\"input_level_dbu\": 4, \"loudness\": -20");
        WriteLinearModel(dir_.Path() / "b.nam", {0.4f, 0.3f}, std::nullopt, "\"loudness\": -14");
    }

    TempDir dir_;
};

// Every control moves, the user interface asks for what it shows, some blocks
// are empty; no model (patch messages cannot reach a plug-in whose atom ports
// are left unconnected).
std::vector<float> FrontEndRun(const InstanceOptions& options, host::Host& host, std::size_t* notifications)
{
    PluginInstance p(host, kNamUri, options);
    SetNeutral(p);
    const std::vector<float> in = PluckedClip(1.0, 48000.0);
    const std::vector<float> out = Process(p, in, host::BlockPlan::Varying(256, 3, 7), [&](std::uint64_t b) {
        p.SetControl("gate_threshold", b < 40 ? -120.0f : -50.0f);
        p.SetControl("tone_stack", static_cast<float>((b / 30) % 4));
        p.SetControl("bass", static_cast<float>(b % 11));
        p.SetControl("input_gain", b % 50 < 25 ? 6.0f : -3.0f);
        p.SetControl("output_gain", -2.0f);
        if (b % 37 == 0)
        {
            p.PatchGet(uris::kNamModelMetadata);
            p.PatchGet(uris::kNamModelFile);
        }
    });
    if (notifications)
        *notifications = p.Notifications().size();
    return out;
}

TEST_F(NamHostChecks, DescriptionMatchesThePortTable)
{
    ExpectPortsMatchTable(nam_ports::kPlugin);
}

TEST_F(NamHostChecks, HostModesGiveTheSameOutput)
{
    const std::size_t sent = ExpectHostModesGiveTheSameOutput(&FrontEndRun, NamOptions(256));
    EXPECT_GT(sent, 0u);
}

// With a model loaded through a synchronous worker (so the model arrives in
// the same block every time), calibration and both front ends engaged.
TEST_F(NamHostChecks, BothBuildsGiveTheSameOutputAndEveryOutputIsWritten)
{
    const std::string a = (dir_.Path() / "a.nam").string();
    const std::string b = (dir_.Path() / "b.nam").string();
    const auto run = [&](const InstanceOptions& options, host::Host& host, std::size_t*) {
        PluginInstance p(host, kNamUri, options);
        SetNeutral(p);
        p.SetControl("gate_threshold", -60.0f);
        p.SetControl("tone_stack", 1.0f);
        p.SetControl("calibrate_input", 1.0f);
        StdoutCapture quiet;
        return Process(p, PluckedClip(1.0, 48000.0), host::BlockPlan::Varying(256, 5), [&](std::uint64_t block) {
            if (block % 60 == 0)
                p.PatchSet(uris::kNamModelFile, PatchValue::Path(block % 120 == 0 ? a : b));
            p.SetControl("model_size", static_cast<float>(block % 5) / 4.0f);
        });
    };
    InstanceOptions options = NamOptions(256);
    options.worker = host::WorkerMode::Synchronous;
    ExpectBothBuildsGiveTheSameOutput(run, options);
    ExpectFiniteOutput(run, options);
}

// The shared standard model and another, changed every 100 blocks on a
// threaded worker, with the size and the tone stack moving: nothing allocates,
// locks or blocks inside run (no permissions for this plug-in).
TEST_F(NamHostChecks, ModelsChangingUnderTheAudioPassTheRealTimeCheck)
{
    std::string first = SharedModel("nam/wavenet_a1_standard.nam").string();
    std::string second = SharedModel("nam/lstm.nam").string();
    if (!std::filesystem::exists(first) || !std::filesystem::exists(second))
    {
        first = (dir_.Path() / "a.nam").string();
        second = (dir_.Path() / "b.nam").string();
    }
    std::size_t loads = 0;
    const auto run = [&](const InstanceOptions& options, host::Host& host, std::size_t*) {
        PluginInstance p(host, kNamUri, options);
        SetNeutral(p);
        p.SetControl("gate_threshold", -60.0f);
        StdoutCapture capture;
        const std::vector<float> out =
            Process(p, PluckedClip(1.5, 48000.0), host::BlockPlan::Fixed(64), [&](std::uint64_t block) {
                if (block % 100 == 0)
                    p.PatchSet(uris::kNamModelFile, PatchValue::Path(block % 200 == 0 ? first : second));
                if (block % 100 == 60)
                    p.PatchSet(uris::kNamModelFile, PatchValue::Path(""));
                // Let each load finish (outside run) before the next block, so that
                // no newer request makes it stale and every model reaches the audio thread.
                p.GetWorker().WaitIdle();
                p.SetControl("model_size", block % 30 < 15 ? 1.0f : 0.5f);
                p.SetControl("tone_stack", static_cast<float>((block / 70) % 4));
            });
        Settle(p);
        loads = LoadLines(capture.Text()).size();
        return out;
    };
    ExpectRunPassesTheRealTimeCheck(run, NamOptions(64), kNamUri);
    if (IsSkipped())
        return;  // sanitizer builds: the check did not run the plug-in
    EXPECT_GE(loads, 12u);
}

}  // namespace
}  // namespace vorn::test
