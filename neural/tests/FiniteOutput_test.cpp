// Models never hand out non-finite samples on their own: a model whose
// numbers overflow on silence is refused at load, every shared model stays
// finite under full-scale noise, and a saturated LSTM's cell state cannot
// run away.
#include "neural/tests/ModelTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace vorn::test {
namespace {

using json = nlohmann::json;

std::unique_ptr<NeuralAudio::NeuralModel> Load(const std::string& text, const char* ext = ".nam")
{
    std::istringstream in(text);
    NeuralAudio::ModelLoadSettings settings;
    settings.maxAudioBufferSize = 64;
    settings.qualityScaleFactor = -1.0f;
    return std::unique_ptr<NeuralAudio::NeuralModel>(NeuralAudio::NeuralModel::CreateFromStream(in, ext, settings));
}

// A one-channel classic WaveNet, kernel 1, every weight `w`.
std::string TinyWaveNet(float w)
{
    json doc = {{"version", "0.5.4"}, {"architecture", "WaveNet"}};
    doc["config"] = {{"layers", json::array({{{"input_size", 1},
                                              {"condition_size", 1},
                                              {"head_size", 1},
                                              {"channels", 1},
                                              {"kernel_size", 1},
                                              {"dilations", {1}},
                                              {"activation", "Tanh"},
                                              {"gated", false},
                                              {"head_bias", true}}})},
                     {"head", nullptr},
                     {"head_scale", w}};
    doc["weights"] = std::vector<float>(9, w);
    return doc.dump();
}

// A one-unit LSTM whose four gate biases are `bias`, head weight `head`,
// initial cell state `c0` and other weights zero: with a large bias every
// gate sits at its top.
std::string SaturatedLstm(float bias, float head = 1.0f, float c0 = 0.0f, float candidateInputWeight = 0.0f)
{
    json doc = {{"version", "0.5.4"}, {"architecture", "LSTM"}};
    doc["config"] = {{"input_size", 1}, {"hidden_size", 1}, {"num_layers", 1}};
    // Input and recurrent weights (4 x 2), biases i f g o, h0, c0, head, head bias.
    std::vector<float> w(8, 0.0f);
    w[4] = candidateInputWeight;
    for (int g = 0; g < 4; ++g)
        w.push_back(bias);
    for (float v : {0.0f, c0, head, 0.0f})
        w.push_back(v);
    doc["weights"] = w;
    return doc.dump();
}

std::string Filled(const char* file, float value)
{
    std::ifstream in(SharedModel(file));
    json doc = json::parse(in);
    for (auto& v : doc["weights"])
        v = value;
    return doc.dump();
}

void ExpectRefusedAsNotFinite(const std::string& text, const std::string& what)
{
    try
    {
        Load(text);
        ADD_FAILURE() << what << ": accepted";
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), "Model output is not finite.") << what;
    }
}

TEST(FiniteOutput, ModelsThatOverflowOnSilenceAreRefusedAtLoad)
{
    ExpectRefusedAsNotFinite(TinyWaveNet(1e30f), "tiny WaveNet, weights 1e30");
    ExpectRefusedAsNotFinite(TinyWaveNet(3e38f), "tiny WaveNet, weights 3e38");
    ExpectRefusedAsNotFinite(SaturatedLstm(40.0f, 3.4e38f), "LSTM, head weight 3.4e38");
    struct SharedCase
    {
        const char* file;
        float value;
    };
    for (const SharedCase& c :
         {SharedCase{"nam/wavenet.nam", 1e30f}, SharedCase{"nam/BossWN-standard.nam", 1e30f},
          SharedCase{"nam/wavenet_a2_max.nam", 1e30f}, SharedCase{"nam/BossLSTM-1x16.nam", 3e38f}})
    {
        if (!std::filesystem::exists(SharedModel(c.file)))
        {
            std::printf("skipping %s: shared model file not found\n", c.file);
            continue;
        }
        ExpectRefusedAsNotFinite(Filled(c.file, c.value),
                                 std::string(c.file) + " filled with " + std::to_string(c.value));
    }
    // Large but harmless weights still load.
    EXPECT_NE(Load(TinyWaveNet(1e3f)), nullptr);
}

// Gate biases far beyond where the logistic saturates: the cell state grows by
// at most about 1 per sample instead of by 0.4 % (which overflows within half
// a second and then turns the output NaN for ever).
TEST(FiniteOutput, SaturatedLstmStaysFinite)
{
    auto model = Load(SaturatedLstm(40.0f));
    ASSERT_NE(model, nullptr);
    std::vector<float> in(48000, 0.5f), out(in.size());
    for (int second = 0; second < 10; ++second)
    {
        model->Process(in.data(), out.data(), in.size());
        for (float y : out)
            ASSERT_TRUE(std::isfinite(y)) << "second " << second;
    }
    EXPECT_NEAR(out.back(), 1.0081, 1e-3);  // the output gate's top times the tanh's

    // A file's initial cell state near the float limit: held where the state
    // can reach on its own, so its tanh stays finite.
    auto huge = Load(SaturatedLstm(40.0f, 1.0f, 3e38f));
    ASSERT_NE(huge, nullptr);
    huge->Process(in.data(), out.data(), in.size());
    for (float y : out)
        ASSERT_TRUE(std::isfinite(y));
    EXPECT_NEAR(out.back(), 1.0081, 1e-3);
}

// The loudest input: held where no signal reaches, so a usual model's
// candidate gate needs no clamp; one whose candidate weight could still
// overflow the tanh (1e4 x 2^20 = 1e10) keeps it. Both give finite output.
TEST(FiniteOutput, LoudestInputStaysFinite)
{
    std::vector<float> in(4096), out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i % 3 == 0 ? 1.0f : -1.0f) * (i % 2 ? 3e38f : 1e10f);
    for (float weight : {1.0f, 1e3f, 1e4f, 1e30f})
    {
        auto model = Load(SaturatedLstm(1.0f, 1.0f, 0.0f, weight));
        ASSERT_NE(model, nullptr);
        model->Process(in.data(), out.data(), in.size());
        for (float y : out)
            ASSERT_TRUE(std::isfinite(y)) << "candidate weight " << weight;
    }
    for (const char* file : {"nam/BossLSTM-1x16.nam", "nam/BossLSTM-2x8.nam"})
    {
        if (!std::filesystem::exists(SharedModel(file)))
            continue;
        std::ifstream f(SharedModel(file));
        auto model = Load(std::string(std::istreambuf_iterator<char>(f), {}));
        model->Process(in.data(), out.data(), in.size());
        for (float y : out)
            ASSERT_TRUE(std::isfinite(y)) << file;
    }
}

// 10 s of full-scale noise through every shared model.
TEST(FiniteOutput, SharedModelsStayFiniteUnderFullScaleNoise)
{
    const char* files[] = {"nam/wavenet_a1_standard.nam",
                           "nam/wavenet.nam",
                           "nam/synthetic_wavenet_lite.nam",
                           "nam/BossWN-standard.nam",
                           "nam/BossWN-feather.nam",
                           "nam/BossWN-nano.nam",
                           "nam/lstm.nam",
                           "nam/BossLSTM-1x16.nam",
                           "nam/BossLSTM-2x8.nam",
                           "keras/tw40_blues_deluxe_deerinkstudios.json",
                           "keras/rtneural_lstm_1d.json",
                           "nam/A2.nam",
                           "nam/BossWN-a2.nam",
                           "nam/slimmable_container.nam",
                           "nam/slimmable_wavenet.nam",
                           "nam/wavenet_a2_max.nam",
                           "nam/wavenet_condition_dsp.nam"};
    std::vector<float> noise(480000);
    std::uint32_t s = 12345;
    for (float& v : noise)
    {
        s = 1664525u * s + 1013904223u;
        v = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
    }
    for (const char* file : files)
    {
        const auto path = SharedModel(file);
        if (!std::filesystem::exists(path))
        {
            std::printf("skipping %s: shared model file not found\n", file);
            continue;
        }
        auto model = LoadLikePlugin(path, 128);
        const std::vector<float> out = RunBlocks(*model, noise, 128);
        size_t bad = 0;
        for (float y : out)
            bad += std::isfinite(y) ? 0 : 1;
        EXPECT_EQ(bad, 0u) << file;
    }
}

}  // namespace
}  // namespace vorn::test
