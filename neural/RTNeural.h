// Fixed-size LSTM and dense layers that a plug-in fills with weights itself
// (the LSTM amplifier's own model files). Sizes are compile-time; forward()
// allocates nothing.
//
// LSTMLayerT: gate order i, f, c (candidate), o in blocks of out_size.
//   setWVals: in_size rows of 4*out_size (input kernel, transposed from the
//             [4H][N] layout of the file), setUVals: out_size rows of
//             4*out_size (recurrent kernel), setBVals: 4*out_size biases.
// The default maths are the exact logistic and tanh in float, run lane-wise
// on the runtime's LSTM step (ExactLstmMaths); another maths provider runs
// its own functions unit by unit.
#pragma once

#include "neural/LstmCell.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace RTNeural {

enum class SampleRateCorrectionMode
{
    None,
    NoInterp,
    LinInterp
};

struct DefaultMathsProvider
{
    static float tanh(float x) { return std::tanh(x); }
    static float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
};

namespace detail {
template <class Provider>
struct ProviderMaths
{
    static float Sigmoid(float x) { return Provider::sigmoid(x); }
    static float Tanh(float x) { return Provider::tanh(x); }
};
template <class Provider>
struct CellMaths
{
    using type = ProviderMaths<Provider>;
};
template <>
struct CellMaths<DefaultMathsProvider>
{
    using type = vorn::neural::ExactLstmMaths;
};
}  // namespace detail

template <typename T, int in_sizet, int out_sizet,
          SampleRateCorrectionMode sampleRateCorr = SampleRateCorrectionMode::None,
          typename MathsProvider = DefaultMathsProvider>
class LSTMLayerT
{
    static_assert(std::is_same_v<T, float>, "LSTMLayerT is provided for float");
    static_assert(sampleRateCorr == SampleRateCorrectionMode::None, "only SampleRateCorrectionMode::None is provided");
    static_assert(in_sizet > 0 && out_sizet > 0, "layer sizes must be positive");

public:
    static constexpr int in_size = in_sizet;
    static constexpr int out_size = out_sizet;

    LSTMLayerT()
    {
        std::vector<float> zeros(static_cast<size_t>(4 * out_sizet) * (in_sizet + out_sizet), 0.0f);
        cell_.Init(in_sizet, out_sizet, zeros.data(), zeros.data());
        reset();
    }

    // Hidden and cell state back to zero.
    void reset()
    {
        cell_.SetState(nullptr, nullptr);
        for (auto& o : outs)
            o = 0.0f;
    }

    void setWVals(const std::vector<std::vector<T>>& wVals)
    {
        Check(wVals, in_sizet, "setWVals");
        for (int j = 0; j < in_sizet; ++j)
            for (int r = 0; r < 4 * out_sizet; ++r)
                cell_.SetWeight(r, j, wVals[static_cast<size_t>(j)][static_cast<size_t>(r)]);
    }

    void setUVals(const std::vector<std::vector<T>>& uVals)
    {
        Check(uVals, out_sizet, "setUVals");
        for (int j = 0; j < out_sizet; ++j)
            for (int r = 0; r < 4 * out_sizet; ++r)
                cell_.SetWeight(r, in_sizet + j, uVals[static_cast<size_t>(j)][static_cast<size_t>(r)]);
    }

    void setBVals(const std::vector<T>& bVals)
    {
        if (bVals.size() != static_cast<size_t>(4 * out_sizet))
            throw std::invalid_argument("setBVals: expected 4 * out_size values");
        for (int r = 0; r < 4 * out_sizet; ++r)
            cell_.SetBias(r, bVals[static_cast<size_t>(r)]);
    }

    // input: in_size values.
    void forward(const T* input)
    {
        cell_.Step(input);
        // Whole vectors, as the step stored them (a wider load of narrower
        // stores would wait for them to reach the cache).
        constexpr int kWidth = vorn::neural::simd::kWidth;
        const float* h = cell_.HiddenState();
        for (int j = 0; j < (out_sizet + kWidth - 1) / kWidth * kWidth; j += kWidth)
            vorn::neural::simd::Store(outs + j, vorn::neural::simd::Load(h + j));
    }
    // Any contiguous vector type with data() (std::array, std::vector, ...).
    template <typename V, typename = decltype(std::declval<const V&>().data())>
    void forward(const V& input)
    {
        forward(input.data());
    }

    // out_size values, then zeros up to a whole number of vectors.
    alignas(32) T outs[(out_sizet + 7) / 8 * 8] = {};

private:
    static void Check(const std::vector<std::vector<T>>& m, int rows, const char* what)
    {
        if (m.size() != static_cast<size_t>(rows))
            throw std::invalid_argument(std::string(what) + ": wrong number of rows");
        for (const auto& row : m)
            if (row.size() != static_cast<size_t>(4 * out_sizet))
                throw std::invalid_argument(std::string(what) + ": rows must hold 4 * out_size values");
    }

    vorn::neural::LstmCell<typename detail::CellMaths<MathsProvider>::type> cell_;
};

// outs = W * in + bias: each output a dot product in vectors over the
// inputs (then the inputs past the last whole vector one by one).
template <typename T, int in_sizet, int out_sizet>
class DenseT
{
    static_assert(std::is_same_v<T, float>, "DenseT is provided for float");

public:
    static constexpr int in_size = in_sizet;
    static constexpr int out_size = out_sizet;
    // in_size rounded up to whole vectors.
    static constexpr int kPadded =
        (in_sizet + vorn::neural::simd::kWidth - 1) / vorn::neural::simd::kWidth * vorn::neural::simd::kWidth;

    void reset() {}

    // [out_size][in_size].
    void setWeights(const std::vector<std::vector<T>>& w)
    {
        if (w.size() != static_cast<size_t>(out_sizet))
            throw std::invalid_argument("DenseT::setWeights: wrong number of rows");
        for (int o = 0; o < out_sizet; ++o)
        {
            if (w[static_cast<size_t>(o)].size() != static_cast<size_t>(in_sizet))
                throw std::invalid_argument("DenseT::setWeights: wrong row length");
            for (int i = 0; i < in_sizet; ++i)
                weights_[o][i] = w[static_cast<size_t>(o)][static_cast<size_t>(i)];
        }
    }
    void setWeights(T** w)
    {
        for (int o = 0; o < out_sizet; ++o)
            for (int i = 0; i < in_sizet; ++i)
                weights_[o][i] = w[o][i];
    }
    void setBias(const T* b)
    {
        for (int o = 0; o < out_sizet; ++o)
            bias_[o] = b[o];
    }

    void forward(const T* input)
    {
        namespace simd = vorn::neural::simd;
        constexpr int kWhole = in_sizet / simd::kWidth * simd::kWidth;
        for (int o = 0; o < out_sizet; ++o)
        {
            const T* w = weights_[o];
            T y = 0;
            if constexpr (kWhole > 0)
            {
                simd::Vec acc = simd::Load(w) * simd::Load(input);
                for (int i = simd::kWidth; i < kWhole; i += simd::kWidth)
                    acc = simd::MulAdd(simd::Load(w + i), simd::Load(input + i), acc);
                y = simd::SumLanes(acc);
            }
            for (int i = kWhole; i < in_sizet; ++i)
                y = y + w[i] * input[i];
            outs[o] = y + bias_[o];
        }
    }
    template <typename V, typename = decltype(std::declval<const V&>().data())>
    void forward(const V& input)
    {
        forward(input.data());
    }
    // An array at least a whole number of vectors long (LSTMLayerT::outs,
    // zero past in_size): whole vectors only. The values past in_size meet
    // zero weights, so any finite ones leave the result as it is. (A
    // non-const array binds here without a conversion, so this is chosen
    // over the pointer form.)
    template <int K>
    requires(K >= kPadded && K > in_sizet) void forward(T (&input)[K])
    {
        namespace simd = vorn::neural::simd;
        for (int o = 0; o < out_sizet; ++o)
        {
            const T* w = weights_[o];
            simd::Vec acc = simd::Load(w) * simd::Load(input);
            for (int i = simd::kWidth; i < kPadded; i += simd::kWidth)
                acc = simd::MulAdd(simd::Load(w + i), simd::Load(input + i), acc);
            outs[o] = simd::SumLanes(acc) + bias_[o];
        }
    }

    alignas(32) T outs[out_sizet] = {};

private:
    alignas(32) T weights_[out_sizet][(in_sizet + 7) / 8 * 8] = {};
    T bias_[out_sizet] = {};
};

}  // namespace RTNeural
