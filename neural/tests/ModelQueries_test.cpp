// What the loader reports about each test file: engine, shape recognition,
// receptive field, sample rate, version, metadata text and calibration helpers.
#include "neural/tests/ModelTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

struct Expect
{
    const char* file;
    int loadMode;
    bool isStatic;
    int receptiveField;
    float sampleRate;
    const char* version;
};

class ModelQueries : public testing::TestWithParam<Expect>
{};

TEST_P(ModelQueries, ReportsDescription)
{
    const Expect& e = GetParam();
    const auto path = SharedModel(e.file);
    VORN_REQUIRE_SHARED_MODEL(path);
    auto model = LoadLikePlugin(path, 64, 0.5f);
    EXPECT_EQ(model->GetLoadMode(), e.loadMode);
    EXPECT_EQ(model->IsStatic(), e.isStatic);
    EXPECT_EQ(model->GetReceptiveFieldSize(), e.receptiveField);
    EXPECT_EQ(model->GetSampleRate(), e.sampleRate);
    EXPECT_EQ(model->GetModelVersion(), e.version);
    // No quality scaling on these: the size request is ignored and the weight reads 1.
    EXPECT_FALSE(model->HasQualityScaling());
    EXPECT_EQ(model->GetQualityScaleFactor(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Files, ModelQueries,
                         testing::Values(Expect{"nam/wavenet_a1_standard.nam", 0, true, 4092, 48000.0f, "0.5.0"},
                                         Expect{"nam/BossWN-standard.nam", 0, true, 4092, 48000.0f, "0.5.4"},
                                         Expect{"nam/synthetic_wavenet_lite.nam", 0, true, 4092, 48000.0f, "0.5.4"},
                                         Expect{"nam/BossWN-feather.nam", 0, true, 4092, 48000.0f, "0.5.1"},
                                         Expect{"nam/BossWN-nano.nam", 0, true, 4092, 48000.0f, "0.5.1"},
                                         Expect{"nam/wavenet.nam", 0, false, -1, 48000.0f, "0.5.4"},
                                         Expect{"nam/lstm.nam", 0, false, -1, 48000.0f, "0.5.4"},
                                         Expect{"nam/BossLSTM-2x8.nam", 0, false, -1, 48000.0f, "0.5.1"},
                                         Expect{"keras/tw40_blues_deluxe_deerinkstudios.json", 0, false, -1, 48000.0f,
                                                ""},
                                         Expect{"keras/rtneural_lstm_1d.json", 0, false, -1, 48000.0f, ""}));

struct MetadataCase
{
    const char* file;
    const char* key;
    const char* text;
};

class ModelMetadata : public testing::TestWithParam<MetadataCase>
{};

// Numbers as JSON prints them, strings without quotes, null or absent as "".
TEST_P(ModelMetadata, ReturnsText)
{
    const auto path = SharedModel(GetParam().file);
    VORN_REQUIRE_SHARED_MODEL(path);
    auto model = LoadLikePlugin(path);
    EXPECT_EQ(model->GetMetadata(GetParam().key), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ModelMetadata,
    testing::Values(MetadataCase{"nam/lstm.nam", "loudness", "-37.8406867980957"},
                    MetadataCase{"nam/lstm.nam", "input_level_dbu", "18.3"},
                    MetadataCase{"nam/lstm.nam", "output_level_dbu", "12.3"},
                    MetadataCase{"nam/lstm.nam", "gain", "0.13508800804658277"},
                    MetadataCase{"nam/lstm.nam", "name", "Test LSTM"},
                    MetadataCase{"nam/lstm.nam", "validation_esr", ""}, MetadataCase{"nam/lstm.nam", "Loudness", ""},
                    // An object prints with its members by name: objects are kept sorted, so
                    // that a file with a huge one still parses in n log n.
                    MetadataCase{"nam/wavenet.nam", "date",
                                 R"({"day":9,"hour":18,"minute":32,"month":10,"second":27,"year":2024})"},
                    MetadataCase{"nam/synthetic_wavenet_lite.nam", "loudness", "-18.5"},
                    MetadataCase{"nam/synthetic_wavenet_lite.nam", "input_level_dbu", "12"},
                    MetadataCase{"nam/synthetic_wavenet_lite.nam", "output_level_dbu", "6 dBu"},
                    MetadataCase{"nam/synthetic_wavenet_lite.nam", "gain", ""},
                    MetadataCase{"nam/wavenet_a1_standard.nam", "loudness", ""},
                    MetadataCase{"nam/BossWN-standard.nam", "input_level_dbu", ""},
                    MetadataCase{"keras/tw40_blues_deluxe_deerinkstudios.json", "name", ""}));

// The recommended adjustments use the numeric metadata (loudness -18 and input
// level 12 when absent) and the process-wide input level.
TEST(ModelQueries, RecommendedAdjustments)
{
    const auto lite = SharedModel("nam/synthetic_wavenet_lite.nam");
    const auto lstm = SharedModel("nam/lstm.nam");
    const auto plain = SharedModel("nam/wavenet_a1_standard.nam");
    VORN_REQUIRE_SHARED_MODEL(lite);
    VORN_REQUIRE_SHARED_MODEL(lstm);
    VORN_REQUIRE_SHARED_MODEL(plain);
    auto a = LoadLikePlugin(lite);
    auto b = LoadLikePlugin(lstm);
    auto c = LoadLikePlugin(plain);
    NeuralAudio::NeuralModel::audioInputLevelDBu = 12.0f;
    EXPECT_FLOAT_EQ(a->GetRecommendedOutputDBAdjustment(), 0.5f);
    EXPECT_FLOAT_EQ(a->GetRecommendedInputDBAdjustment(), 0.0f);
    EXPECT_FLOAT_EQ(b->GetRecommendedOutputDBAdjustment(), -18.0f + 37.8406867980957f);
    EXPECT_FLOAT_EQ(b->GetRecommendedInputDBAdjustment(), 12.0f - 18.3f);
    EXPECT_FLOAT_EQ(c->GetRecommendedOutputDBAdjustment(), 0.0f);
    EXPECT_FLOAT_EQ(c->GetRecommendedInputDBAdjustment(), 0.0f);
    NeuralAudio::NeuralModel::audioInputLevelDBu = 0.0f;
    EXPECT_FLOAT_EQ(c->GetRecommendedInputDBAdjustment(), -12.0f);
}

// Keras files: loudness = -18 - out_gain, input level = in_gain, sample rate
// from "samplerate"; other layer lists report the general layer engine.
TEST(ModelQueries, KerasValuesAndRouting)
{
    const std::string lstm = R"({"in_shape":[null,null,1],"samplerate":44100,"in_gain":3.0,"out_gain":-2.0,
      "layers":[{"type":"lstm","activation":"tanh","shape":[null,null,1],
                 "weights":[[[0.1,0.2,0.3,0.4]],[[0.5,0.6,0.7,0.8]],[0,0,0,0]]},
                {"type":"dense","activation":"","shape":[null,null,1],"weights":[[[1.0]],[0.0]]}]})";
    std::istringstream in(lstm);
    std::unique_ptr<NeuralAudio::NeuralModel> m(NeuralAudio::NeuralModel::CreateFromStream(in, ".aidax"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetLoadMode(), NeuralAudio::Internal);
    EXPECT_EQ(m->GetSampleRate(), 44100.0f);
    NeuralAudio::NeuralModel::audioInputLevelDBu = 0.0f;
    EXPECT_FLOAT_EQ(m->GetRecommendedOutputDBAdjustment(), -2.0f);
    EXPECT_FLOAT_EQ(m->GetRecommendedInputDBAdjustment(), -3.0f);

    for (const char* file : {"keras/rtneural_gru_1d.json", "keras/rtneural_lstm_tdd.json"})
    {
        const auto path = SharedModel(file);
        VORN_REQUIRE_SHARED_MODEL(path);
        std::unique_ptr<NeuralAudio::NeuralModel> g(NeuralAudio::NeuralModel::CreateFromFile(path));
        ASSERT_TRUE(g) << file;
        EXPECT_EQ(g->GetLoadMode(), NeuralAudio::RTNeural) << file;
    }
}

// Prewarm leaves a WaveNet in its settled state: silence in gives the settled
// output from the first sample on, and a third prewarm changes nothing.
TEST(ModelQueries, PrewarmSettlesWaveNet)
{
    const auto path = SharedModel("nam/BossWN-nano.nam");
    VORN_REQUIRE_SHARED_MODEL(path);
    auto model = LoadLikePlugin(path);
    const std::vector<float> zeros(8192, 0.0f);
    const std::vector<float> out = RunBlocks(*model, zeros, 64);
    for (float v : out)
        EXPECT_EQ(v, out.back());
    model->Prewarm();
    EXPECT_EQ(RunBlocks(*model, std::vector<float>(64, 0.0f), 64).front(), out.back());
}

}  // namespace
}  // namespace vorn::test
