// Every model file in the shared set against the plain scalar implementation
// of the formats (ScalarReference), and block-size independence.
#include "neural/tests/ModelTestSupport.h"
#include "neural/tests/ScalarReference.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::test {
namespace {

// size is the quality factor; it goes to the reference and the model alike, so both run the same
// variant.
struct Case
{
    const char* file;
    float size;
};

// GoogleTest wants unique names of letters, digits and underscores. "nam/A2.nam" becomes "A2" at
// size 1 and "A2_size30" at 0.3; without the size, the entries for one file would clash.
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    std::string n = info.param.file;
    n = n.substr(n.find('/') + 1);
    n = n.substr(0, n.find('.'));
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    if (info.param.size != 1.0f)
        n += "_size" + std::to_string(static_cast<int>(info.param.size * 100.0f + 0.5f));
    return n;
}

class ModelAgreement : public testing::TestWithParam<Case>
{};

// The conditions the reference outputs were made under: maximum block 64, blocks of 64, output scale taken
// from the output's peak for synthetic models with large outputs.
TEST_P(ModelAgreement, MatchesScalarImplementation)
{
    const auto path = SharedModel(GetParam().file);
    VORN_REQUIRE_SHARED_MODEL(path);
    const std::vector<float> input = ReferenceInput();
    // ReadF32 gives an empty vector when the file cannot be opened, so this stops the test with a
    // clear cause.
    ASSERT_FALSE(input.empty());

    const std::vector<float> expected = RunReference(path.string(), input, GetParam().size);
    auto model = LoadLikePlugin(path, 64, GetParam().size);
    const Difference d = Compare(RunBlocks(*model, input, 64), expected);
    // The scale never drops below 1: quiet models are held to the absolute limits, while a peak of
    // 20 allows a largest error of 0.002.
    const double scale = std::max(1.0, d.peak);
    EXPECT_LE(d.maxAbs, 1e-4 * scale) << "peak " << d.peak;
    EXPECT_LE(d.rms, 1e-5 * scale) << "peak " << d.peak;
    // Two silent outputs would agree perfectly, so a signal is demanded too.
    EXPECT_GT(d.peak, 1e-6) << "the model should produce a signal";
}

TEST_P(ModelAgreement, OutputDoesNotDependOnBlockSize)
{
    const auto path = SharedModel(GetParam().file);
    VORN_REQUIRE_SHARED_MODEL(path);
    std::vector<float> input = ReferenceInput();
    ASSERT_FALSE(input.empty());
    // 20000 samples are 312 blocks of 64 and a rest of 32, so even the base run ends in a partial
    // block.
    input.resize(20000);

    auto base = LoadLikePlugin(path, 64, GetParam().size);
    const std::vector<float> expected = RunBlocks(*base, input, 64);
    // 128 and 4096 exceed the maximum of 64 given at load, so the model must also handle calls
    // longer than it was told to expect.
    for (size_t block : {1, 7, 64, 128, 4096})
    {
        // A new model for each size, because the history of an earlier run would change the
        // output.
        auto model = LoadLikePlugin(path, 64, GetParam().size);
        const Difference d = Compare(RunBlocks(*model, input, block), expected);
        EXPECT_LE(d.maxAbs, 2e-7) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Classic, ModelAgreement,
                         testing::Values(Case{"nam/wavenet_a1_standard.nam", 1.0f}, Case{"nam/wavenet.nam", 1.0f},
                                         Case{"nam/synthetic_wavenet_lite.nam", 1.0f},
                                         Case{"nam/BossWN-standard.nam", 1.0f}, Case{"nam/BossWN-feather.nam", 1.0f},
                                         Case{"nam/BossWN-nano.nam", 1.0f}, Case{"nam/lstm.nam", 1.0f},
                                         Case{"nam/BossLSTM-1x16.nam", 1.0f}, Case{"nam/BossLSTM-2x8.nam", 1.0f},
                                         Case{"keras/tw40_blues_deluxe_deerinkstudios.json", 1.0f},
                                         Case{"keras/rtneural_lstm_1d.json", 1.0f}),
                         CaseName);

// The same file appears at several sizes where it can be scaled; CaseName keeps those entries
// apart.
INSTANTIATE_TEST_SUITE_P(
    Extended, ModelAgreement,
    testing::Values(Case{"nam/A2.nam", 1.0f}, Case{"nam/A2.nam", 0.3f}, Case{"nam/A2.nam", 0.5f},
                    Case{"nam/BossWN-a2.nam", 1.0f}, Case{"nam/BossWN-a2.nam", 0.3f},
                    Case{"nam/slimmable_container.nam", 0.2f}, Case{"nam/slimmable_container.nam", 0.5f},
                    Case{"nam/slimmable_container.nam", 1.0f}, Case{"nam/slimmable_wavenet.nam", 0.3f},
                    Case{"nam/slimmable_wavenet.nam", 0.5f}, Case{"nam/slimmable_wavenet.nam", 1.0f},
                    Case{"nam/wavenet_a2_max.nam", 1.0f}, Case{"nam/wavenet_condition_dsp.nam", 1.0f}),
    CaseName);

}  // namespace
}  // namespace vorn::test
