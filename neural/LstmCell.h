// One LSTM layer's per-sample step, shared by the model-file LSTMs (fast
// approximations of the logistic and tanh) and the layer classes the LSTM
// plug-in fills itself (exact functions). Gate order i, f, g (candidate), o:
//   v = W [x; h] + b
//   c = sigmoid(v_f) * c + sigmoid(v_i) * tanh(v_g)
//   h = sigmoid(v_o) * tanh(c)
// Each gate block is padded to the vector width (8 rows in the x86-64-v3
// build, 4 in the baseline build) so that a step is a few vector operations
// per input; the padding rows stay zero. The gate sums use simd::MulAdd
// (fused in the x86-64-v3 build).
#pragma once

#include "neural/FastMath.h"
#include "neural/Simd.h"

#include <algorithm>
#include <cmath>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorn::neural {

struct FastLstmMaths
{
    static constexpr bool kVector = true;  // has lane-wise forms
    static float Sigmoid(float x) { return FastSigmoid(x); }
    static float Tanh(float x) { return FastTanh(x); }
    static simd::Vec Sigmoid(simd::Vec x) { return simd::FastSigmoid(x); }
    static simd::Vec Tanh(simd::Vec x) { return simd::FastTanh(x); }
};

struct ExactLstmMaths
{
    static constexpr bool kVector = false;
    static float Sigmoid(float x) { return Logistic(x); }
    static float Tanh(float x) { return std::tanh(x); }
};

template <class Maths>
class LstmCell
{
public:
    // w: 4H rows of (inputs + H) numbers, row-major, each row its input
    // weights then its recurrent weights; bias: 4H numbers.
    void Init(int inputs, int hidden, const float* w, const float* bias)
    {
        n_ = inputs;
        H_ = hidden;
        Hp_ = (hidden + simd::kWidth - 1) / simd::kWidth * simd::kWidth;
        const int rows = 4 * Hp_;
        const int cols = inputs + hidden;
        w_.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0.0f);
        b_.assign(static_cast<size_t>(rows), 0.0f);
        for (int g = 0; g < 4; ++g)
            for (int j = 0; j < hidden; ++j)
            {
                const int src = g * hidden + j, dst = g * Hp_ + j;
                for (int c = 0; c < cols; ++c)
                    w_[static_cast<size_t>(c) * static_cast<size_t>(rows) + static_cast<size_t>(dst)] =
                        w[static_cast<size_t>(src) * static_cast<size_t>(cols) + static_cast<size_t>(c)];
                b_[static_cast<size_t>(dst)] = bias[src];
            }
        v_.assign(static_cast<size_t>(rows), 0.0f);
        h_.assign(static_cast<size_t>(Hp_), 0.0f);
        c_.assign(static_cast<size_t>(Hp_), 0.0f);
    }

    // Sets a weight after Init: gate row `row` (0..4H-1), column `col`
    // (inputs first, then hidden).
    void SetWeight(int row, int col, float value)
    {
        const int dst = (row / H_) * Hp_ + row % H_;
        w_[static_cast<size_t>(col) * static_cast<size_t>(4 * Hp_) + static_cast<size_t>(dst)] = value;
    }
    void SetBias(int row, float value) { b_[static_cast<size_t>((row / H_) * Hp_ + row % H_)] = value; }

    void SetState(const float* h, const float* c)
    {
        std::fill(h_.begin(), h_.end(), 0.0f);
        std::fill(c_.begin(), c_.end(), 0.0f);
        if (h)
            std::copy(h, h + H_, h_.begin());
        if (c)
            std::copy(c, c + H_, c_.begin());
    }

    int Inputs() const { return n_; }
    int Hidden() const { return H_; }
    const float* HiddenState() const { return h_.data(); }
    const float* CellState() const { return c_.data(); }

    void Step(const float* input)
    {
        switch (Hp_)
        {
        case 4: Gates<4>(input); break;
        case 8: Gates<8>(input); break;
        case 12: Gates<12>(input); break;
        case 16: Gates<16>(input); break;
        case 20: Gates<20>(input); break;
        case 24: Gates<24>(input); break;
        case 32: Gates<32>(input); break;
        case 40: Gates<40>(input); break;
        default: Gates<0>(input); break;
        }
        const float* vi = v_.data();
        const float* vf = vi + Hp_;
        const float* vg = vf + Hp_;
        const float* vo = vg + Hp_;
        float* c = c_.data();
        float* h = h_.data();
        if constexpr (HasVectorForms())
        {
            using simd::Load;
            using simd::Store;
            for (int j = 0; j < Hp_; j += simd::kWidth)
            {
                const simd::Vec cn = simd::MulAdd(Maths::Sigmoid(Load(vf + j)), Load(c + j),
                                                  Maths::Sigmoid(Load(vi + j)) * Maths::Tanh(Load(vg + j)));
                Store(c + j, cn);
                Store(h + j, Maths::Sigmoid(Load(vo + j)) * Maths::Tanh(cn));
            }
        }
        else
            for (int j = 0; j < Hp_; ++j)
            {
                c[j] = Maths::Sigmoid(vf[j]) * c[j] + Maths::Sigmoid(vi[j]) * Maths::Tanh(vg[j]);
                h[j] = Maths::Sigmoid(vo[j]) * Maths::Tanh(c[j]);
            }
    }

private:
    static constexpr bool HasVectorForms()
    {
        if constexpr (requires { Maths::kVector; })
            return Maths::kVector;
        else
            return false;
    }

    // v = b + sum over inputs then hidden of column * value, in that order.
    template <int HP>
    void Gates(const float* input)
    {
        if constexpr (HP == 0)
            StepWide(input);
        else
        {
            constexpr int NV = 4 * HP / simd::kWidth;
            constexpr int rows = 4 * HP;
            simd::Vec acc[NV];
            for (int k = 0; k < NV; ++k)
                acc[k] = simd::Load(b_.data() + simd::kWidth * k);
            const float* w = w_.data();
            for (int j = 0; j < n_; ++j, w += rows)
            {
                const float x = input[j];
                const simd::Vec xs = simd::Splat(x);
                for (int k = 0; k < NV; ++k)
                    acc[k] = simd::MulAdd(simd::Load(w + simd::kWidth * k), xs, acc[k]);
            }
            const float* h = h_.data();
            for (int j = 0; j < H_; ++j, w += rows)
            {
                const float x = h[j];
                const simd::Vec xs = simd::Splat(x);
                for (int k = 0; k < NV; ++k)
                    acc[k] = simd::MulAdd(simd::Load(w + simd::kWidth * k), xs, acc[k]);
            }
            for (int k = 0; k < NV; ++k)
                simd::Store(v_.data() + simd::kWidth * k, acc[k]);
        }
    }

    void StepWide(const float* input)
    {
        const int rows = 4 * Hp_;
        float* v = v_.data();
        std::copy(b_.begin(), b_.end(), v_.begin());
        const float* w = w_.data();
        for (int j = 0; j < n_; ++j, w += rows)
        {
            const float x = input[j];
            for (int r = 0; r < rows; ++r)
                v[r] = simd::MulAdd(w[r], x, v[r]);
        }
        for (int j = 0; j < H_; ++j, w += rows)
        {
            const float x = h_[static_cast<size_t>(j)];
            for (int r = 0; r < rows; ++r)
                v[r] = simd::MulAdd(w[r], x, v[r]);
        }
    }

    int n_ = 0, H_ = 0, Hp_ = simd::kWidth;
    std::vector<float> w_;  // column-major: (inputs + H) columns of 4*Hp rows
    std::vector<float> b_, v_, h_, c_;
};

}  // namespace vorn::neural

#pragma GCC diagnostic pop
