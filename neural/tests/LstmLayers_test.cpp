// The fixed-size LSTM and dense layers the LSTM amplifier fills itself,
// against a double-precision LSTM written from the equations (exact logistic
// and tanh), for the six shapes the plug-in uses.
#include "neural/RTNeural.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vorn::test {
namespace {

// A small generator of its own gives the same weights on each run and platform, so a failure can
// be repeated.
struct Lcg
{
    std::uint32_t s;
    float Next(float a)
    {
        // The unsigned product wraps modulo 2^32, which is the generator's modulus. The top 24
        // bits fit a float exactly; divided by 2^24 they lie in [0, 1), so the result lies in [-a,
        // a).
        s = 1664525u * s + 1013904223u;
        return (2.0f * static_cast<float>(s >> 8) / 16777216.0f - 1.0f) * a;
    }
};

// Fills the layers and the reference from one set of random weights, then runs both side by side
// with their own state. An error in the recurrence would therefore feed back and grow over the
// steps.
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
    // Scaling by 1 / sqrt(H) keeps the recurrent sums of similar size for 20 and 40 units.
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
    // The layer takes its weights by input first, [N][4H] and [H][4H], so the file's rows are
    // transposed. The gate order along 4H stays the same.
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
    // Clears the layer's state to match the reference, which starts with h and c at zero.
    lstm.reset();

    std::vector<double> h(H, 0.0), c(H, 0.0);
    auto sig = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
    double worst = 0.0;
    for (int t = 0; t < 2000; ++t)
    {
        // Always three values, the largest N; the reference reads the first N. The changing factor
        // 1 to 7 makes the signal jump from step to step.
        const float in[3] = {0.6f * static_cast<float>(std::sin(0.01 * t * (1 + t % 7))), 0.3f, 0.7f};
        std::vector<double> v(4 * H);
        // All 4H sums are formed before any h changes, because each gate must see the previous
        // step's output.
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
            // Rows 0 to H-1 are gate i, then f, g and o. With H = 20 and j = 3 these are rows 3,
            // 23, 43 and 63. The new c must be stored first, as the output below uses it.
            c[j] = sig(v[H + j]) * c[j] + sig(v[j]) * std::tanh(v[2 * H + j]);
            h[j] = sig(v[3 * H + j]) * std::tanh(c[j]);
        }
        double y = linBias;
        for (int j = 0; j < H; ++j)
            y += lin[j] * h[j];

        lstm.forward(in);
        // The pointer form (one value after another past the last whole
        // vector) and the padded array's form (whole vectors) agree.
        dense.forward(static_cast<const float*>(lstm.outs));
        // Copied now because the second forward overwrites dense.outs.
        const float byPointer = dense.outs[0];
        dense.forward(lstm.outs);
        worst = std::max(worst, std::fabs(dense.outs[0] - y));
        worst = std::max(worst, std::fabs(byPointer - y));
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

// The layers' lane-wise logistic and tanh against the functions in double:
// a fine sweep (exponents at and between half-integers included, where the
// power of two's integer and fraction parts are split), then the extremes.
TEST(LstmLayers, ExactMathsMatchTheFunctions)
{
    using neural::ExactLstmMaths;
    namespace simd = neural::simd;
    std::vector<float> xs;
    // Covers -40 to 40 in steps of 0.0001.
    for (int i = -400000; i <= 400000; ++i)
        xs.push_back(static_cast<float>(i) * 1e-4f);
    for (int k = -200; k <= 200; ++k)  // -log2(e) x = k / 2, 2 log2(e) x = k / 2
    {
        // For k = 1 this is about 0.3466, where log2(e) * x is one half; the line below gives half
        // of that, for tanh's doubled argument.
        xs.push_back(static_cast<float>(k / (2.0 * 1.4426950408889634)));
        xs.push_back(static_cast<float>(k / (4.0 * 1.4426950408889634)));
    }
    for (float big : {50.0f, 88.0f, 100.0f, 1e6f, 1e30f, 3e38f})
    {
        xs.push_back(big);
        xs.push_back(-big);
    }
    // Loads take kWidth values at a time, so the list is filled up to whole vectors to keep the
    // last one inside it.
    while (xs.size() % simd::kWidth != 0)
        xs.push_back(0.0f);
    double worstSigmoid = 0.0, worstTanh = 0.0, worstTanhRelative = 0.0;
    for (std::size_t i = 0; i < xs.size(); i += simd::kWidth)
    {
        alignas(32) float s[simd::kWidth], t[simd::kWidth];
        simd::Store(s, ExactLstmMaths::Sigmoid(simd::Load(&xs[i])));
        simd::Store(t, ExactLstmMaths::Tanh(simd::Load(&xs[i])));
        for (int k = 0; k < simd::kWidth; ++k)
        {
            const double x = xs[i + static_cast<std::size_t>(k)];
            const double ws = 1.0 / (1.0 + std::exp(-x)), wt = std::tanh(x);
            // Comparisons with NaN are false, so this range check catches NaN as well.
            ASSERT_TRUE(s[k] >= 0.0f && s[k] <= 1.0f && t[k] >= -1.0f && t[k] <= 1.0f) << x;
            worstSigmoid = std::max(worstSigmoid, std::fabs(s[k] - ws));
            worstTanh = std::max(worstTanh, std::fabs(t[k] - wt));
            // An absolute limit says little near zero: at x = 0.0001 an error of 3e-7 would be 0.3
            // percent. Zero itself is left out, as the division would fail.
            if (wt != 0.0)
                worstTanhRelative = std::max(worstTanhRelative, std::fabs(t[k] - wt) / std::fabs(wt));
        }
    }
    EXPECT_LE(worstSigmoid, 2e-7);
    EXPECT_LE(worstTanh, 3e-7);
    EXPECT_LE(worstTanhRelative, 1e-6);  // small arguments keep their precision
}

// Inputs far beyond any signal saturate the gates; nothing turns to NaN.
TEST(LstmLayers, HugeInputsSaturate)
{
    RTNeural::LSTMLayerT<float, 1, 20> lstm;
    std::vector<std::vector<float>> w(1, std::vector<float>(80)), u(20, std::vector<float>(80, 0.05f));
    // Mixed signs and sizes, from 1 to 5 in steps before the factor, drive some gates up and
    // others down. With x = 3e38 a weight of 2 already overflows to infinity, so the gates must
    // cope with infinite sums.
    for (int r = 0; r < 80; ++r)
        w[0][static_cast<std::size_t>(r)] = (r % 3 == 0 ? 1.0f : -0.7f) * static_cast<float>(1 + r % 5);
    lstm.setWVals(w);
    lstm.setUVals(u);
    lstm.setBVals(std::vector<float>(80, 0.1f));
    // There is no reset between inputs: 0.5 and 0 follow huge values, so a NaN left in the state
    // would show. The bound of 1 holds because the output is a logistic times a tanh.
    for (float x : {1e30f, -1e30f, 3e38f, 0.5f, -3e38f, 0.0f})
    {
        lstm.forward(&x);
        for (int j = 0; j < 20; ++j)
            ASSERT_TRUE(std::isfinite(lstm.outs[j]) && std::fabs(lstm.outs[j]) <= 1.0f) << x;
    }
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
    // Shows that the layer carries state at all; without this the check after the reset could pass
    // for nothing.
    EXPECT_NE(lstm.outs[0], first);
    lstm.reset();
    lstm.forward(&x);
    // Exact equality is right here: the same operations from the same state give the same bits.
    EXPECT_EQ(lstm.outs[0], first);
}

TEST(LstmLayers, WrongShapesAreRefused)
{
    // Expected are 2 rows of 80, 20 rows of 80 and 80 biases, since 4 * 20 = 80. Each call below
    // has one dimension wrong, by one.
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
