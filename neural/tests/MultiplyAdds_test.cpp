// The multiply-add count the benchmarks compare with the machine's rate,
// against the dimensions each file's config declares.
#include "neural/LoadedModel.h"
#include "neural/tests/ModelTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vorn::test {
namespace {

using json = nlohmann::json;

json Config(const char* file)
{
    std::ifstream in(SharedModel(file));
    return json::parse(in).at("config");
}

// Classic WaveNet: per layer array the input rechannel, per layer the dilated
// convolution with its input mixin (twice the rows when gated) and the 1x1,
// then the array's head.
long ClassicWaveNetCount(const json& config)
{
    long n = 0;
    for (const json& a : config.at("layers"))
    {
        const long in = a.at("input_size"), C = a.at("channels"), K = a.at("kernel_size");
        const long cond = a.at("condition_size"), head = a.at("head_size");
        const long rows = a.at("gated").get<bool>() ? 2 * C : C;
        const long layers = static_cast<long>(a.at("dilations").size());
        n += C * in + layers * (rows * C * K + rows * cond + C * C) + head * C;
    }
    return n;
}

// LSTM: four gates over input and hidden state per layer, then the head.
long LstmCount(const json& config)
{
    const long H = config.at("hidden_size"), layers = config.at("num_layers");
    long n = H;
    for (long l = 0; l < layers; ++l)
        n += 4 * H * ((l == 0 ? 1 : H) + H);
    return n;
}

TEST(MultiplyAdds, CountedFromTheLoadedNetwork)
{
    struct Case
    {
        const char* file;
        bool lstm;
    };
    for (const Case& c : {Case{"nam/wavenet_a1_standard.nam", false}, Case{"nam/BossWN-nano.nam", false},
                          Case{"nam/wavenet.nam", false}, Case{"nam/lstm.nam", true},
                          Case{"nam/BossLSTM-1x16.nam", true}, Case{"nam/BossLSTM-2x8.nam", true}})
    {
        const auto path = SharedModel(c.file);
        if (!std::filesystem::exists(path))
        {
            std::printf("skipping %s: shared model file not found\n", c.file);
            continue;
        }
        const json config = Config(c.file);
        auto model = LoadLikePlugin(path);
        EXPECT_EQ(neural::MultiplyAddsPerSample(*model), c.lstm ? LstmCount(config) : ClassicWaveNetCount(config))
            << c.file;
    }
}

// A slimmable model counts the size that runs now.
TEST(MultiplyAdds, FollowsTheSelectedSize)
{
    const auto path = SharedModel("nam/A2.nam");
    VORN_REQUIRE_SHARED_MODEL(path);
    auto full = LoadLikePlugin(path, 64, 1.0f);
    auto small = LoadLikePlugin(path, 64, 0.3f);
    EXPECT_GT(neural::MultiplyAddsPerSample(*full), neural::MultiplyAddsPerSample(*small));
    EXPECT_GT(neural::MultiplyAddsPerSample(*small), 0);
}

}  // namespace
}  // namespace vorn::test
