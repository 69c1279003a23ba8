// Activations over rows of samples: whole vectors and the single samples
// after them give each sample the formula's own bits, wherever a row starts
// or ends, for every kind a model file can name.
#include "neural/Activation.h"
#include "neural/tests/ScalarReference.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vorn::neural {
namespace {

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Both sides of every kind's corners (0, the clamps, the leaky thresholds),
// signed zeros and a smooth sweep.
std::vector<float> Arguments()
{
    std::vector<float> xs = {0.0f, -0.0f, 1.0f, -1.0f, 3.0f, -3.0f, 0.9f, 6.0f, -6.0f, 1e-30f, -1e-30f, 30.0f, -30.0f};
    for (int i = 0; i < 90; ++i)
        xs.push_back(8.0f * std::sin(0.37f * static_cast<float>(i)) + 0.01f * static_cast<float>(i));
    return xs;
}

TEST(Activation, RowsGiveTheFormulaBitsForEverySample)
{
    const char* kinds[] = {
        R"("Tanh")",
        R"("Fasttanh")",
        R"("Hardtanh")",
        R"("ReLU")",
        R"("LeakyReLU")",
        R"({"type": "LeakyReLU", "negative_slope": 0.2})",
        R"({"type": "PReLU", "negative_slope": 0.05})",
        R"({"type": "PReLU", "negative_slopes": [0.04, 0.3]})",
        R"("Sigmoid")",
        R"("SiLU")",
        R"("Hardswish")",
        R"("LeakyHardtanh")",
        R"({"type": "LeakyHardtanh", "min_val": 0.0, "max_val": 0.9, "min_slope": 0.0, "max_slope": 0.02})",
        R"("Softsign")",
    };
    const std::vector<float> xs = Arguments();
    const int n = static_cast<int>(xs.size());
    for (const char* kind : kinds)
        for (int channel : {0, 1})
            for (int start : {0, 1, 3})
            {
                SCOPED_TRACE(std::string(kind) + ", channel " + std::to_string(channel) + ", start " +
                             std::to_string(start));
                const auto spec = nlohmann::json::parse(kind);
                const Activation act = Activation::FromJson(spec);
                std::vector<float> out(xs.size(), -7.0f), inPlace(xs);
                act.Apply(xs.data() + start, out.data() + start, channel, n - start);
                act.Apply(inPlace.data() + start, channel, n - start);
                for (int t = start; t < n; ++t)
                {
                    const float x = xs[static_cast<size_t>(t)];
                    const float want = test::RefActivation(nlohmann::json::parse(kind), x, channel);
                    ASSERT_TRUE(SameBits(out[static_cast<size_t>(t)], want))
                        << "x " << x << ": " << out[static_cast<size_t>(t)] << " against " << want;
                    ASSERT_TRUE(SameBits(inPlace[static_cast<size_t>(t)], want)) << "in place, x " << x;
                    ASSERT_TRUE(SameBits(act.Eval(x, channel), want)) << "single sample, x " << x;
                }
            }
}

}  // namespace
}  // namespace vorn::neural
