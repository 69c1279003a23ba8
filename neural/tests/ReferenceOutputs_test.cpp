// The two published reference outputs, reproduced through the plug-in's load
// sequence (maximum block 64, blocks of 64 from the first sample).
#include "neural/tests/ModelTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

// Names a model file and the raw float output it must reproduce.
struct Case
{
    const char* model;
    const char* output;
};

class ReferenceOutputs : public testing::TestWithParam<Case>
{};

TEST_P(ReferenceOutputs, MatchesStoredOutput)
{
    const auto modelPath = SharedModel(GetParam().model);
    const auto outputPath = SharedModel(GetParam().output);
    VORN_REQUIRE_SHARED_MODEL(modelPath);
    VORN_REQUIRE_SHARED_MODEL(outputPath);
    const std::vector<float> input = ReferenceInput();
    const std::vector<float> expected = ReadF32(outputPath);
    // 96000 samples are 2 s at 48 kHz. An absent input file yields an empty vector, so a fatal
    // check has to stop the test before the comparison.
    ASSERT_EQ(input.size(), 96000u);
    ASSERT_EQ(expected.size(), 96000u);

    auto model = LoadLikePlugin(modelPath, 64, 1.0f);
    const Difference d = Compare(RunBlocks(*model, input, 64), expected);
    // The peak bound catches single wrong samples; the ten times tighter RMS bound catches a small
    // error spread over the whole signal.
    EXPECT_LE(d.maxAbs, 1e-4) << GetParam().model;
    EXPECT_LE(d.rms, 1e-5) << GetParam().model;
    // Stores the measured differences in the test report, so drift is visible before a bound is
    // reached.
    RecordProperty("max_abs", std::to_string(d.maxAbs));
    RecordProperty("rms", std::to_string(d.rms));
}

INSTANTIATE_TEST_SUITE_P(Published, ReferenceOutputs,
                         testing::Values(Case{"nam/wavenet_a1_standard.nam", "reference/wavenet_a1_standard.out.f32"},
                                         Case{"nam/lstm.nam", "reference/lstm.out.f32"}),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Names follow the index, so the order of the values above must be
                             // kept.
                             return info.index == 0 ? std::string("StandardWaveNet") : std::string("Lstm");
                         });

}  // namespace
}  // namespace vorn::test
