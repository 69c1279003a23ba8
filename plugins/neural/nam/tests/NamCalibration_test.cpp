// Calibration gains against the levels they stand for: each case states the
// applied level in dB and the test compares with 10^(dB/20).
#include "plugins/neural/nam/NamCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "plugins/neural/nam/NeuralAudioDsp.h"
#include "plugins/neural/nam/tests/NamTestFiles.h"
#include "testhost/kit/TempDir.h"

namespace vorn::test {
namespace {

using nam_impl::CalculateNamVolumeAdjustments;
using nam_impl::NamCalibrationSettings;

// Turns a level into the linear factor expected of the gains: 0 dB gives 1, 6 dB about 1.995 and
// -6 dB about 0.501.
double Gain(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

struct CalibrationCase
{
    // Used both as the model's file name and as the suffix of the test's name, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    NamCalibrationSettings settings;
    const char* metadata;  // the model file's metadata members
    double inputGain;
    double outputGain;
};

class Calibration : public testing::TestWithParam<CalibrationCase>
{
protected:
    // The cases share one folder, made before the first and deleted after the last; their files do
    // not collide because each is named after its case.
    static void SetUpTestSuite() { dir_ = new TempDir; }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
};
TempDir* Calibration::dir_ = nullptr;

TEST_P(Calibration, GainsAreTheLevelsTheyStandFor)
{
    const CalibrationCase& c = GetParam();
    const auto path = dir_->Path() / (std::string(c.name) + ".nam");
    WriteLinearModel(path, {1.0f}, std::nullopt, c.metadata);
    StdoutCapture quiet;
    auto model = get_dsp_ex(path, 1.0f, 48000, 64, 64);
    const auto gains = CalculateNamVolumeAdjustments(model.get(), c.settings);
    // The tolerance is relative, so where the expected gain is 0 it shrinks to nothing and the
    // result must be exactly zero.
    EXPECT_NEAR(gains.inputGain, c.inputGain, 1e-6 * c.inputGain);
    EXPECT_NEAR(gains.outputGain, c.outputGain, 1e-6 * c.outputGain);
}

// The cases expect these defaults to act as calibration on, -6 dBu and mode 0; changing a default
// in the settings moves their expected gains.
constexpr NamCalibrationSettings kDefault{};
constexpr NamCalibrationSettings kUncalibrated{false, -6.0f, 0};
constexpr NamCalibrationSettings kModeOne{true, -6.0f, 1};
constexpr NamCalibrationSettings kModeTwo{true, -6.0f, 2};
constexpr NamCalibrationSettings kQuietInterface{true, -40.0f, 0};

// Input gain is the interface level less the model's, plus 6 dB: -6 - (-6) + 6 = 6 dB in
// fixed_mode. The loudness rule gives -18 less the loudness, so -24 yields 6 dB and -30 yields 12
// dB. Without a loudness, and in mode 2 whatever the loudness, the output gain is -6 dB.
INSTANTIATE_TEST_SUITE_P(
    NamCalibration, Calibration,
    testing::Values(
        // -6 dBu against a 12 dBu model: 18 dB less, 6 dB of it given back.
        CalibrationCase{"input_level_and_loudness", kDefault, "\"input_level_dbu\": 12, \"loudness\": -18", Gain(-12.0),
                        1.0},
        CalibrationCase{"calibration_off", kUncalibrated, "\"input_level_dbu\": 12, \"loudness\": -18", 1.0, 1.0},
        CalibrationCase{"no_input_level", kDefault, "\"loudness\": -24", 1.0, Gain(6.0)},
        CalibrationCase{"no_loudness", kDefault, "\"input_level_dbu\": 0", Gain(0.0), Gain(-6.0)},
        CalibrationCase{"fixed_mode", kModeTwo, "\"input_level_dbu\": -6, \"loudness\": -18", Gain(6.0), Gain(-6.0)},
        // Mode 1: y = -6 - 4 = -10 dB, applied as y - 6.
        CalibrationCase{"output_level", kModeOne, "\"input_level_dbu\": 12, \"output_level_dbu\": 4, \"loudness\": -30",
                        Gain(-12.0), Gain(-16.0)},
        // Mode 1 without an input level falls back to the loudness rule.
        CalibrationCase{"output_level_without_input_level", kModeOne, "\"output_level_dbu\": 4, \"loudness\": -30", 1.0,
                        Gain(12.0)},
        // -40 - 170 = -210 dB: below -206, silence.
        CalibrationCase{"input_far_below", kQuietInterface, "\"input_level_dbu\": 170, \"loudness\": -18", 0.0, 1.0}),
    [](const testing::TestParamInfo<CalibrationCase>& info) { return std::string(info.param.name); });

// A null model must give exactly 1 under each setting, even in mode 2, which would otherwise lower
// the output by 6 dB.
TEST(NamCalibration, NoModelLeavesTheSignalAlone)
{
    for (const NamCalibrationSettings& s : {kDefault, kUncalibrated, kModeOne, kModeTwo, kQuietInterface})
    {
        const auto gains = CalculateNamVolumeAdjustments(nullptr, s);
        EXPECT_EQ(gains.inputGain, 1.0f);
        EXPECT_EQ(gains.outputGain, 1.0f);
    }
}

// Loudness -18 in mode 0 is exactly unity (y - 6 = 0 dB).
TEST(NamCalibration, NormalisedLoudnessOfMinusEighteenIsExactlyUnity)
{
    TempDir dir;
    WriteLinearModel(dir.Path() / "m.nam", {1.0f}, std::nullopt, "\"loudness\": -18");
    StdoutCapture quiet;
    auto model = get_dsp_ex(dir.Path() / "m.nam", 1.0f, 48000, 64, 64);
    // Compared without a tolerance: rounding that left the gain a hair off 1 would pass the table
    // above but fail here.
    EXPECT_EQ(CalculateNamVolumeAdjustments(model.get(), kDefault).outputGain, 1.0f);
}

}  // namespace
}  // namespace vorn::test
