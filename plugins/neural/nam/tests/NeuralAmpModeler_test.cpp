// The neural amp modeller loaded from the installed bundle and run in the test
// host: the signal path around the model (gains, gate lamp, meter, tone
// stacks), calibration around a model whose output is known exactly, and what
// happens to signals that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/BaxandallToneStack.h"
#include "dsp/DbToGain.h"
#include "dsp/ToneStackFilter.h"
#include "framework/Uris.h"
#include "plugins/neural/nam/tests/NamHost.h"
#include "plugins/neural/nam/tests/NamTestFiles.h"

namespace vorn::test {
namespace {

using host::PluginInstance;

constexpr double kRate = 48000.0;

std::vector<float> Impulse(std::size_t frames)
{
    std::vector<float> out(frames, 0.0f);
    out[0] = 1.0f;
    return out;
}

class NeuralAmpModelerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        VORN_REQUIRE_BUNDLE(MainBundle());
        MainHost().Log().Clear();
    }

    static std::vector<std::string> Errors() { return MainHost().Log().Texts(host::LogLevel::Error); }
};

TEST_F(NeuralAmpModelerTest, WithoutModelNeutralSettingsPassTheInputUnchanged)
{
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    const std::vector<float> in = Guitar(9600);
    const std::vector<float> out = Process(p, in, host::BlockPlan::Varying(512), [](std::uint64_t) {});
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i]) << "sample " << i;
}

TEST_F(NeuralAmpModelerTest, InputAndOutputGainsMultiply)
{
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    p.SetControl("input_gain", 6.0f);
    p.SetControl("output_gain", -6.0f);
    const std::vector<float> in = Guitar(4800);
    const std::vector<float> out = Process(p, in, 64);
    const double factor = std::pow(10.0, 6.0 / 20.0) * std::pow(10.0, -6.0 / 20.0);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], in[i] * factor, 1e-6) << "sample " << i;
}

// The meter shows the input's peak (after the input gain) once per fifteenth
// of a second: 3200 samples at 48 kHz.
TEST_F(NeuralAmpModelerTest, MeterShowsThePeakOfEachFifteenthOfASecond)
{
    struct Case
    {
        double amplitude;
        float inputGain;
        float expectedDb;
    };
    for (const Case& c : {Case{0.5, 0.0f, -6.0206f}, Case{0.0, 0.0f, -35.0f}, Case{1.0, 12.04f, 10.0f},
                          Case{0.001, 0.0f, -35.0f}, Case{0.02, 0.0f, -33.98f}})
    {
        PluginInstance p(MainHost(), kNamUri, NamOptions());
        SetNeutral(p);
        p.SetControl("input_gain", c.inputGain);
        Process(p, Sine(1000.0, kRate, 3200, c.amplitude), 64);
        EXPECT_NEAR(p.Control("level"), c.expectedDb, 0.01) << "amplitude " << c.amplitude;
    }
}

// The lamp: 1 while the gate mutes the first sample of a block, -0.01 while it
// passes it, 0 right after the gate is switched off; 1 again a lamp period later.
TEST_F(NeuralAmpModelerTest, GateLampFollowsTheGate)
{
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    p.SetControl("gate_threshold", -60.0f);
    Process(p, std::vector<float>(3200, 0.0f), 64);
    EXPECT_EQ(p.Control("gate"), 1.0f) << "silence under a -60 dB gate";

    Process(p, Sine(440.0, kRate, 9600, 0.5), 64);
    EXPECT_EQ(p.Control("gate"), -0.01f) << "a loud tone through the gate";

    p.SetControl("gate_threshold", -120.0f);
    p.Run(64);
    EXPECT_EQ(p.Control("gate"), 0.0f) << "right after switching the gate off";
    Process(p, Sine(440.0, kRate, 3200, 0.5), 64);
    EXPECT_EQ(p.Control("gate"), 1.0f) << "a lamp period later";
}

TEST_F(NeuralAmpModelerTest, GateSilencesQuietInputAndPassesLoudInput)
{
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    p.SetControl("gate_threshold", -40.0f);
    const std::vector<float> quiet = Process(p, Sine(440.0, kRate, 9600, 0.001), 64);
    for (float x : quiet)
        ASSERT_EQ(x, 0.0f);
    const std::vector<float> loud = Sine(440.0, kRate, 9600, 0.5);
    const std::vector<float> out = Process(p, loud, 64);
    for (std::size_t i = 4800; i < out.size(); ++i)
        ASSERT_EQ(out[i], loud[i]) << "sample " << i;
}

// Switching from no tone stack to a stack starts that stack from rest: its
// impulse response is a freshly built filter's, crossfaded in over 10 ms (480
// samples, raised cosine) from the unfiltered path.
TEST_F(NeuralAmpModelerTest, ToneStacksStartFromRestAndMatchTheirFilters)
{
    for (int type : {0, 1, 2})
    {
        PluginInstance p(MainHost(), kNamUri, NamOptions());
        SetNeutral(p);
        p.SetControl("bass", 7.0f);
        p.SetControl("mid", 3.0f);
        p.SetControl("treble", 6.0f);
        Process(p, Guitar(4800), 64);
        p.SetControl("tone_stack", static_cast<float>(type));
        const std::vector<float> out = Process(p, Impulse(2048), 64);

        std::vector<float> expected(out.size());
        if (type == 2)
        {
            QmNumerics::BaxandallToneStack stack(kRate);
            stack.Design(0.7, 0.3, 0.6);
            for (std::size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<float>(stack.Tick(i == 0 ? 1.0 : 0.0));
        }
        else
        {
            QmNumerics::ToneStackFilter stack(kRate);
            stack.UpdateFilter(type, 0.7f, 0.3f, 0.6f);
            for (std::size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<float>(stack.Tick(i == 0 ? 1.0 : 0.0));
        }
        for (std::size_t i = 0; i < 480; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(i + 1) / 480.0);
            const double unfiltered = i == 0 ? 1.0 : 0.0;
            expected[i] = static_cast<float>(unfiltered + w * (static_cast<double>(expected[i]) - unfiltered));
        }
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], 1e-7) << "type " << type << ", sample " << i;
    }
}

// A Linear model is an FIR filter, so the plug-in's output around it is known
// exactly: out = output gain x model(input gain x in). Its metadata (input
// level 12 dBu, loudness -18 dB) with calibration at -6 dBu gives an input
// gain of -12 dB and an output gain of 0 dB.
TEST_F(NeuralAmpModelerTest, CalibrationGainsSurroundTheModel)
{
    TempDir dir;
    const std::vector<float> taps{0.6f, -0.3f, 0.2f, 0.1f, -0.05f};
    WriteLinearModel(dir.Path() / "fir.nam", taps, std::nullopt, "\"input_level_dbu\": 12, \"loudness\": -18");
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    p.SetControl("calibrate_input", 1.0f);
    p.SetControl("calibration_level", -6.0f);
    StdoutCapture loads;
    LoadModel(p, (dir.Path() / "fir.nam").string());
    EXPECT_EQ(LoadLines(loads.Text()).size(), 1u);
    EXPECT_EQ(p.Control("model_type"), 2.0f);

    const std::vector<float> in = Guitar(9600);
    std::vector<float> scaled(in.size());
    const float inputGain = DbToGain(-12.0f);
    for (std::size_t i = 0; i < in.size(); ++i)
        scaled[i] = in[i] * inputGain;
    const std::vector<float> expected = LinearReference(taps, 0.0f, scaled);
    const std::vector<float> out = Process(p, in, host::BlockPlan::Varying(512), [](std::uint64_t) {});
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 1e-6) << "sample " << i;

    // Flags: a model (1), its loudness (2), its input level (8).
    const auto metadata = MetadataSent(p);
    ASSERT_FALSE(metadata.empty());
    EXPECT_EQ(metadata.back(), (std::vector<double>{11, 0, -18, 0, 12, 0, 0, 1, 2}));
    EXPECT_TRUE(Errors().empty());
}

// One NaN or infinite input sample silences its block and leaves no trace:
// the blocks after it are what a fresh instance gives.
TEST_F(NeuralAmpModelerTest, NonFiniteInputSilencesItsBlockOnly)
{
    TempDir dir;
    const std::vector<float> taps{0.5f, 0.25f, -0.125f};
    WriteLinearModel(dir.Path() / "fir.nam", taps);
    for (float bad : {NAN, INFINITY, -INFINITY})
    {
        PluginInstance p(MainHost(), kNamUri, NamOptions());
        SetNeutral(p);
        p.SetControl("tone_stack", 2.0f);
        {
            StdoutCapture quiet;
            LoadModel(p, (dir.Path() / "fir.nam").string());
        }
        std::vector<float> in = Guitar(6400);
        in[100] = bad;
        const std::vector<float> out = Process(p, in, 64);
        for (std::size_t i = 64; i < 128; ++i)
            ASSERT_EQ(out[i], 0.0f);
        for (float x : out)
            ASSERT_TRUE(std::isfinite(x));
        // After the bad block the tone stack and the model run on as from rest.
        PluginInstance fresh(MainHost(), kNamUri, NamOptions());
        SetNeutral(fresh);
        fresh.SetControl("tone_stack", 2.0f);
        LoadModel(fresh, (dir.Path() / "fir.nam").string());
        std::vector<float> tail(in.begin() + 128, in.end());
        const std::vector<float> expected = Process(fresh, tail, 64);
        for (std::size_t i = 0; i < tail.size(); ++i)
            ASSERT_NEAR(out[128 + i], expected[i], 1e-5) << "sample " << 128 + i;
    }
}

// A model whose numbers overflow for loud input: the loud blocks are silent,
// one error names the model, quiet input plays the model again, and none of
// it allocates or locks on the audio thread.
TEST_F(NeuralAmpModelerTest, ModelOverflowingOnLoudInputIsSilencedAndReset)
{
    TempDir dir;
    const std::vector<float> taps{1e38f, 1e38f};
    WriteLinearModel(dir.Path() / "loud.nam", taps);
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    p.SetControl("input_gain", 40.0f);
    p.SetControl("output_mode", 2.0f);
    {
        StdoutCapture quiet;
        LoadModel(p, (dir.Path() / "loud.nam").string());
    }
    ASSERT_EQ(p.Control("model_type"), 2.0f);

    const std::vector<float> loud = Sine(220.0, kRate, 1280, 0.5);
    const std::vector<float> soft = Sine(220.0, kRate, 1280, 0.01);
    host::rt::Reset();
    std::vector<float> out;
    for (const std::vector<float>* part : {&loud, &soft, &loud, &soft})
    {
        const std::vector<float> o = Process(p, *part, 64);
        out.insert(out.end(), o.begin(), o.end());
    }
    const host::rt::Report report = host::rt::Snapshot();
    EXPECT_TRUE(host::rt::Passes(report)) << report.Text();

    for (std::size_t i = 0; i < 1280; ++i)
        ASSERT_EQ(out[i], 0.0f) << "loud sample " << i;
    // Quiet: 100 x 0.01 x (1e38 + 1e38) stays below the float limit; after the
    // first block the model's history holds only quiet input.
    std::vector<float> gained(soft.size());
    for (std::size_t i = 0; i < soft.size(); ++i)
        gained[i] = soft[i] * DbToGain(40.0f);
    const std::vector<float> expected = LinearReference(taps, 0.0f, gained);
    for (std::size_t i = 64; i < 1280; ++i)
        ASSERT_NEAR(out[1280 + i], expected[i] * 0.501187264919281, 1e-6 * std::fabs(expected[i]) + 1e-9)
            << "quiet sample " << i;
    for (std::size_t i = 2560; i < 3840; ++i)
        ASSERT_EQ(out[i], 0.0f) << "loud again, sample " << i;
    Settle(p);
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Model \"loud\" gave output that is not finite: silenced and restarted.\n");
}

TEST_F(NeuralAmpModelerTest, ModelOverflowingAtRestIsRefusedAtLoad)
{
    TempDir dir;
    WriteTinyWaveNet(dir.Path() / "huge.nam", 1e30f);
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    StdoutCapture loads;
    LoadModel(p, (dir.Path() / "huge.nam").string());
    EXPECT_TRUE(LoadLines(loads.Text()).empty());
    EXPECT_EQ(p.Control("model_type"), 0.0f);
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Can't load model \"huge\".\n");
    const std::vector<float> in = Guitar(1024);
    EXPECT_EQ(Process(p, in, 64), in);
}

// An output connected anew shows its value at once (the meter its floor); a
// port number the plug-in does not have is refused with a warning.
TEST_F(NeuralAmpModelerTest, ReconnectedOutputsShowTheirValuesAndUnknownPortsAreRefused)
{
    TempDir dir;
    WriteLinearModel(dir.Path() / "fir.nam", {0.5f});
    PluginInstance p(MainHost(), kNamUri, NamOptions());
    SetNeutral(p);
    {
        StdoutCapture quiet;
        LoadModel(p, (dir.Path() / "fir.nam").string());
    }
    Process(p, Sine(440.0, kRate, 3200, 0.5), 64);
    ASSERT_NEAR(p.Control("level"), -6.02f, 0.01f);

    float type = -1.0f, size = -1.0f, level = 0.0f;
    p.ConnectPortRaw(*p.PortIndex("model_type"), &type);
    p.ConnectPortRaw(*p.PortIndex("loaded_size"), &size);
    p.ConnectPortRaw(*p.PortIndex("level"), &level);
    EXPECT_EQ(type, 2.0f);
    EXPECT_EQ(size, 1.0f);
    EXPECT_EQ(level, -35.0f);

    float value = 0.0f;
    p.ConnectPortRaw(static_cast<std::uint32_t>(std::size(nam_ports::kPorts)), &value);
    p.Deactivate();  // connect_port is a real-time callback: its message is written later, here at deactivation
    EXPECT_TRUE(MainHost().Log().Contains(host::LogLevel::Warning, "Invalid ConnectPort call."));
}

}  // namespace
}  // namespace vorn::test
