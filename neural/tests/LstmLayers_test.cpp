// The fixed-size LSTM and dense layers the LSTM amplifier fills itself,
// against a double-precision LSTM written from the equations (exact logistic
// and tanh), for the six shapes the plug-in uses.
#include "neural/RTNeural.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vorn::test {
namespace {

struct Lcg
{
    std::uint32_t s;
    float Next(float a)
    {
        s = 1664525u * s + 1013904223u;
        return (2.0f * static_cast<float>(s >> 8) / 16777216.0f - 1.0f) * a;
    }
};

template <int N, int H>
void CheckShape()
{
    Lcg rng{static_cast<std::uint32_t>(N * 100 + H)};
    // File layout: [4H][N], [4H][H], biases; gates i, f, g, o.
    std::vector<std::vector<float>> wih(4 * H, std::vector<float>(N)), whh(4 * H, std::vector<float>(H));
    std::vector<float> bias(4 * H), lin(H);
    for (auto& r : wih)
        for (auto& v : r)
            v = rng.Next(2.0f);
    for (auto& r : whh)
        for (auto& v : r)
            v = rng.Next(1.0f / std::sqrt(static_cast<float>(H)));
    for (auto& v : bias)
        v = rng.Next(0.3f);
    for (auto& v : lin)
        v = rng.Next(0.3f);
    const float linBias = 0.05f;

    RTNeural::LSTMLayerT<float, N, H> lstm;
    RTNeural::DenseT<float, H, 1> dense;
    std::vector<std::vector<float>> wT(N, std::vector<float>(4 * H)), uT(H, std::vector<float>(4 * H));
    for (int r = 0; r < 4 * H; ++r)
    {
        for (int j = 0; j < N; ++j)
            wT[j][r] = wih[r][j];
        for (int j = 0; j < H; ++j)
            uT[j][r] = whh[r][j];
    }
    lstm.setWVals(wT);
    lstm.setUVals(uT);
    lstm.setBVals(bias);
    dense.setWeights(std::vector<std::vector<float>>{lin});
    dense.setBias(&linBias);
    lstm.reset();

    std::vector<double> h(H, 0.0), c(H, 0.0);
    auto sig = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
    double worst = 0.0;
    for (int t = 0; t < 2000; ++t)
    {
        const float in[3] = {0.6f * static_cast<float>(std::sin(0.01 * t * (1 + t % 7))), 0.3f, 0.7f};
        std::vector<double> v(4 * H);
        for (int r = 0; r < 4 * H; ++r)
        {
            double s = bias[r];
            for (int j = 0; j < N; ++j)
                s += static_cast<double>(wih[r][j]) * in[j];
            for (int j = 0; j < H; ++j)
                s += static_cast<double>(whh[r][j]) * h[j];
            v[r] = s;
        }
        for (int j = 0; j < H; ++j)
        {
            c[j] = sig(v[H + j]) * c[j] + sig(v[j]) * std::tanh(v[2 * H + j]);
            h[j] = sig(v[3 * H + j]) * std::tanh(c[j]);
        }
        double y = linBias;
        for (int j = 0; j < H; ++j)
            y += lin[j] * h[j];

        lstm.forward(in);
        dense.forward(lstm.outs);
        worst = std::max(worst, std::fabs(dense.outs[0] - y));
        for (int j = 0; j < H; ++j)
            worst = std::max(worst, std::fabs(lstm.outs[j] - h[j]));
    }
    EXPECT_LE(worst, 1e-5) << "N=" << N << " H=" << H;
}

TEST(LstmLayers, MatchDoublePrecisionLstm)
{
    CheckShape<1, 20>();
    CheckShape<2, 20>();
    CheckShape<3, 20>();
    CheckShape<1, 40>();
    CheckShape<2, 40>();
    CheckShape<3, 40>();
}

TEST(LstmLayers, ResetClearsState)
{
    RTNeural::LSTMLayerT<float, 1, 20> lstm;
    std::vector<std::vector<float>> w(1, std::vector<float>(80, 0.3f)), u(20, std::vector<float>(80, 0.1f));
    lstm.setWVals(w);
    lstm.setUVals(u);
    lstm.setBVals(std::vector<float>(80, 0.1f));
    const float x = 0.5f;
    lstm.forward(&x);
    const float first = lstm.outs[0];
    lstm.forward(&x);
    EXPECT_NE(lstm.outs[0], first);
    lstm.reset();
    lstm.forward(&x);
    EXPECT_EQ(lstm.outs[0], first);
}

TEST(LstmLayers, WrongShapesAreRefused)
{
    RTNeural::LSTMLayerT<float, 2, 20> lstm;
    EXPECT_THROW(lstm.setWVals(std::vector<std::vector<float>>(3, std::vector<float>(80))), std::invalid_argument);
    EXPECT_THROW(lstm.setWVals(std::vector<std::vector<float>>(2, std::vector<float>(79))), std::invalid_argument);
    EXPECT_THROW(lstm.setUVals(std::vector<std::vector<float>>(20, std::vector<float>(81))), std::invalid_argument);
    EXPECT_THROW(lstm.setBVals(std::vector<float>(79)), std::invalid_argument);
    RTNeural::DenseT<float, 20, 1> dense;
    EXPECT_THROW(dense.setWeights(std::vector<std::vector<float>>(1, std::vector<float>(19))), std::invalid_argument);
}

}  // namespace
}  // namespace vorn::test
