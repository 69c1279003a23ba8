// One LSTM layer's per-sample step, shared by the model-file LSTMs (fast
// approximations of the logistic and tanh) and the layer classes the LSTM
// plug-in fills itself (the exact functions, lane-wise to within a few
// roundings). Gate order i, f, g (candidate), o:
//   v = W [x; h] + b
//   c = sigmoid(v_f) * c + sigmoid(v_i) * tanh(v_g)
//   h = sigmoid(v_o) * tanh(c)
// Each gate block is padded to the vector width (8 rows in the x86-64-v3
// build, 4 in the baseline build) so that a step is a few vector operations
// per input; the padding rows stay zero. The gate sums use simd::MulAdd
// (fused in the x86-64-v3 build). Lane-wise maths store each gate's rows
// scaled by a factor of their own (kGateRowScale), so that a step's sums are
// already what the activations want: with the fast maths the rows of the
// three logistic gates are halved, which the logistic's tanh of x / 2 wants
// (the same bits: halving is exact short of the subnormal range), one
// multiply fewer per gate.
#pragma once

#include "neural/FastMath.h"
#include "neural/Simd.h"

#include <algorithm>
#include <cmath>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorn::neural {

// The fast tanh and logistic. The lane-wise forms are written with
// simd::MulAdd where the formula has a multiply then an add: the same bits in
// the baseline build, one rounding less per pair in the x86-64-v3 build, and
// a shorter step-to-step chain (a fused multiply-add takes 4 cycles, a
// multiply then an add 6). The logistic's 0.5 * (t + 1) is 0.5 * t + 0.5
// exactly, in either build.
struct FastLstmMaths
{
    static constexpr bool kVector = true;  // has lane-wise forms
    static constexpr bool kUsesInputBound = true;
    // Gates i, f, g, o: the logistic gates' rows halved (see SigmoidOfHalf).
    static constexpr float kGateRowScale[4] = {0.5f, 0.5f, 1.0f, 0.5f};
    static float Sigmoid(float x) { return FastSigmoid(x); }
    static float Tanh(float x) { return FastTanh(x); }
    [[gnu::always_inline]] static simd::Vec Tanh(simd::Vec x) { return simd::FastTanhMulAdd(x); }
    // The formula alone, for |x| <= kFastTanhLimit (the cell state, whose
    // bound LstmCell keeps, saves the clamp on the step-to-step chain).
    [[gnu::always_inline]] static simd::Vec TanhOfBounded(simd::Vec x) { return simd::RationalTanhMulAdd(x); }
    [[gnu::always_inline]] static simd::Vec Sigmoid(simd::Vec x) { return SigmoidOfHalf(simd::Splat(0.5f) * x); }
    // The logistic of 2 * half. LstmCell stores the logistic gates' rows
    // halved (exact: a power of two), so a step skips that multiply.
    [[gnu::always_inline]] static simd::Vec SigmoidOfHalf(simd::Vec half)
    {
        using simd::Splat;
        half = simd::Min(simd::Max(half, Splat(-0.5f * kFastSigmoidLimit)), Splat(0.5f * kFastSigmoidLimit));
        return simd::MulAdd(Splat(0.5f), simd::RationalTanhMulAdd(half), Splat(0.5f));
    }

    // The state update for one vector of hidden units from the gate sums;
    // kBounded: the candidate gate's sums are known to be far from the
    // tanh's overflow.
    template <bool kBounded>
    [[gnu::always_inline]] static void UpdateLanes(simd::Vec vi, simd::Vec vf, simd::Vec vg, simd::Vec vo, float* c,
                                                   float* h)
    {
        const simd::Vec g = kBounded ? TanhOfBounded(vg) : Tanh(vg);
        const simd::Vec cn = simd::MulAdd(SigmoidOfHalf(vf), simd::Load(c), SigmoidOfHalf(vi) * g);
        simd::Store(c, cn);
        simd::Store(h, SigmoidOfHalf(vo) * TanhOfBounded(cn));
    }
};

// The exact logistic and tanh (as 1 / (1 + exp(-x)) and std::tanh in float,
// within about 3e-7), lane-wise, from powers of two. Each gate's rows are
// stored times -log2(e), the candidate's times -2 log2(e), so a gate's sum s
// is the exponent itself:
//   sigmoid = 1 / (1 + 2^s),   tanh = -(2^s - 1) / (2 + (2^s - 1)),
// with 2^s - 1 computed as such, so a small tanh keeps its relative accuracy.
// The gate products share a division: i * g = -(2^s_g - 1) / ((1 + 2^s_i)
// (2 + (2^s_g - 1))), and the same for o * tanh(c).
struct ExactLstmMaths
{
    static constexpr bool kVector = true;
    static float Sigmoid(float x) { return Logistic(x); }
    static float Tanh(float x) { return std::tanh(x); }

    static constexpr float kLog2e = 1.44269504088896341f;
    static constexpr float kGateRowScale[4] = {-kLog2e, -kLog2e, -2.0f * kLog2e, -kLog2e};
    // Exponents beyond +-60 change no result (the logistic is then within
    // 1e-18 of 0 or 1, the tanh is +-1 in float), and at 60 the product of
    // two (1 + 2^s) stays finite.
    static constexpr float kExponentLimit = 60.0f;

    // 2^s and 2^s - 1 for |s| <= kExponentLimit: s = n + r with n an integer
    // and |r| <= 1/2; 2^r - 1 = r P(r), P of degree 5 fitted at the Chebyshev
    // points (relative error 2.2e-8), and 2^n put straight into a float's
    // exponent bits.
    [[gnu::always_inline]] static void Exp2(simd::Vec s, simd::Vec& e, simd::Vec& em1)
    {
        using simd::MulAdd;
        using simd::Splat;
        // Adding 1.5 * 2^23 rounds to an integer, which then sits in the
        // low bits of the sum's mantissa; adding the exponent bias too puts
        // n + 127 there, ready to be shifted into a float's exponent.
        const simd::Vec shifter = Splat(12582912.0f + 127.0f);
        const simd::Vec t = s + shifter;
        const simd::Vec r = s - (t - shifter);
        // In pairs (a shorter chain than one term after another).
        const simd::Vec r2 = r * r;
        const simd::Vec p01 = MulAdd(Splat(0.240226507f), r, Splat(0.693147182f));
        const simd::Vec p23 = MulAdd(Splat(0.00961808302f), r, Splat(0.0555035695f));
        const simd::Vec p45 = MulAdd(Splat(0.000154531634f), r, Splat(0.00133908633f));
        const simd::Vec p = MulAdd(MulAdd(p45, r2, p23), r2, p01);
        const simd::Vec q = p * r;                                                                   // 2^r - 1
        const simd::Vec scale = reinterpret_cast<simd::Vec>(reinterpret_cast<simd::VecI>(t) << 23);  // 2^n
        e = MulAdd(scale, q, scale);
        em1 = MulAdd(scale, q, scale - Splat(1.0f));
    }
    [[gnu::always_inline]] static simd::Vec Limit(simd::Vec s)
    {
        return simd::Min(simd::Max(s, simd::Splat(-kExponentLimit)), simd::Splat(kExponentLimit));
    }
    // The two functions on their own (the step uses their parts directly).
    static simd::Vec Sigmoid(simd::Vec x)
    {
        simd::Vec e, em1;
        Exp2(Limit(simd::Splat(-kLog2e) * x), e, em1);
        return simd::Splat(1.0f) / (simd::Splat(1.0f) + e);
    }
    static simd::Vec Tanh(simd::Vec x)
    {
        simd::Vec e, em1;
        Exp2(Limit(simd::Splat(-2.0f * kLog2e) * x), e, em1);
        return -em1 / (simd::Splat(2.0f) + em1);
    }

    // (kBounded makes no difference here: every exponent is limited.)
    template <bool kBounded>
    [[gnu::always_inline]] static void UpdateLanes(simd::Vec si, simd::Vec sf, simd::Vec sg, simd::Vec so, float* c,
                                                   float* h)
    {
        using simd::Splat;
        simd::Vec ei, ef, eg, eo, em1, gm1, cm1;
        Exp2(Limit(si), ei, em1);
        Exp2(Limit(sf), ef, em1);
        Exp2(Limit(sg), eg, gm1);
        const simd::Vec one = Splat(1.0f), two = Splat(2.0f);
        const simd::Vec cn = simd::Load(c) / (one + ef) - gm1 / ((one + ei) * (two + gm1));
        simd::Store(c, cn);
        Exp2(Limit(so), eo, em1);
        Exp2(Limit(Splat(-2.0f * kLog2e) * cn), em1, cm1);
        simd::Store(h, -cm1 / ((one + eo) * (two + cm1)));
    }
};

// A bound the cell state never leaves once it starts inside: each step adds
// sigmoid(v_i) * tanh(v_g), at most 1.0081 in magnitude, to sigmoid(v_f) * c,
// which is no larger than c; and from 2^25 on, where floats lie 4 apart, an
// addition below 2 rounds back to the same number. So the tanh of the cell
// state needs no clamp against overflow (it would lengthen every step).
constexpr float kCellStateLimit = 0x1p25f;

// The hidden state's bound once a step has run: a logistic (at most 1) times
// the tanh of the cell state (at most 1.00808215 in magnitude).
constexpr float kHiddenStateLimit = 1.0081f;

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
        candidateBounded_ = boundedNow_ = false;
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
                        w[static_cast<size_t>(src) * static_cast<size_t>(cols) + static_cast<size_t>(c)] * RowScale(g);
                b_[static_cast<size_t>(dst)] = bias[src] * RowScale(g);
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
        w_[static_cast<size_t>(col) * static_cast<size_t>(4 * Hp_) + static_cast<size_t>(dst)] =
            value * RowScale(row / H_);
        candidateBounded_ = boundedNow_ = false;
    }
    void SetBias(int row, float value)
    {
        b_[static_cast<size_t>((row / H_) * Hp_ + row % H_)] = value * RowScale(row / H_);
        candidateBounded_ = boundedNow_ = false;
    }

    // The bound the caller keeps a step's inputs within (the network clamps
    // its input; a lower layer's hidden state stays within kHiddenStateLimit).
    // When the candidate gate's sums then provably stay far below the tanh's
    // overflow, a step skips its clamp (shorter step-to-step chain). Call
    // after the weights are set; SetWeight and SetBias drop it again. (The
    // exact maths hold every exponent within range and ignore it.)
    void SetInputBound(float bound)
    {
        double worst = 0.0;
        const int rows = 4 * Hp_;
        for (int j = 0; j < H_; ++j)
        {
            const size_t r = static_cast<size_t>(2 * Hp_ + j);
            double sum = std::fabs(static_cast<double>(b_[r]));
            for (int col = 0; col < n_ + H_; ++col)
                sum += std::fabs(static_cast<double>(w_[static_cast<size_t>(col) * static_cast<size_t>(rows) + r])) *
                       (col < n_ ? bound : kHiddenStateLimit);
            worst = std::max(worst, sum);
        }
        // Half the limit leaves room for the float sums' rounding.
        candidateBounded_ = worst <= 0.5 * static_cast<double>(kFastTanhLimit);
        UpdateBoundedNow();
    }

    void SetState(const float* h, const float* c)
    {
        std::fill(h_.begin(), h_.end(), 0.0f);
        std::fill(c_.begin(), c_.end(), 0.0f);
        if (h)
            std::copy(h, h + H_, h_.begin());
        UpdateBoundedNow();
        if (c)
            for (int j = 0; j < H_; ++j)
                c_[static_cast<size_t>(j)] = std::min(std::max(c[j], -kCellStateLimit), kCellStateLimit);
    }

    int Inputs() const { return n_; }
    int Hidden() const { return H_; }
    // The hidden size rounded up to the vector width; HiddenState() holds
    // this many values, zero past Hidden().
    int PaddedHidden() const { return Hp_; }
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
        default:
            StepWide(input);
            UpdateState();
            break;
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
    // Whether the maths have a faster form for sums known to be bounded
    // (SetInputBound).
    static constexpr bool UsesInputBound()
    {
        if constexpr (requires { Maths::kUsesInputBound; })
            return Maths::kUsesInputBound;
        else
            return false;
    }
    // With lane-wise maths each gate's rows are stored scaled as the maths
    // want their sums.
    static constexpr float RowScale(int gate)
    {
        if constexpr (HasVectorForms())
            return Maths::kGateRowScale[gate];
        else
            return 1.0f;
    }

    // c = sigmoid(v_f) * c + sigmoid(v_i) * tanh(v_g), h = sigmoid(v_o) * tanh(c)
    // from the gate sums in v_.
    void UpdateState()
    {
        const float* vi = v_.data();
        const float* vf = vi + Hp_;
        const float* vg = vf + Hp_;
        const float* vo = vg + Hp_;
        float* c = c_.data();
        float* h = h_.data();
        if constexpr (HasVectorForms())
        {
            using simd::Load;
            for (int j = 0; j < Hp_; j += simd::kWidth)
                UpdateLanes<false>(Load(vi + j), Load(vf + j), Load(vg + j), Load(vo + j), c + j, h + j);
        }
        else
            for (int j = 0; j < Hp_; ++j)
            {
                c[j] = Maths::Sigmoid(vf[j]) * c[j] + Maths::Sigmoid(vi[j]) * Maths::Tanh(vg[j]);
                h[j] = Maths::Sigmoid(vo[j]) * Maths::Tanh(c[j]);
            }
    }

    // UpdateState for one vector of hidden units; kBounded: the candidate
    // gate's sums are known to be far from the fast tanh's overflow.
    template <bool kBounded>
    [[gnu::always_inline]] static void UpdateLanes(simd::Vec vi, simd::Vec vf, simd::Vec vg, simd::Vec vo, float* c,
                                                   float* h)
    {
        Maths::template UpdateLanes<kBounded>(vi, vf, vg, vo, c, h);
    }

    // v = b + sum over inputs then hidden of column * value, in that order;
    // with lane-wise maths the state is updated straight from the sums (no
    // round trip through memory on the step-to-step chain).
    template <int HP>
    void Gates(const float* input)
    {
        constexpr int NV = 4 * HP / simd::kWidth;
        constexpr int rows = 4 * HP;
        simd::Vec acc[NV];
        for (int k = 0; k < NV; ++k)
            acc[k] = simd::Load(b_.data() + simd::kWidth * k);
        constexpr int G = HP / simd::kWidth;  // vectors per gate
        if constexpr (G == 1)
        {
            // One vector per gate: the first three gates sum the second half
            // of the hidden state apart and add it at the end, halving the
            // chain of multiply-adds each sum waits through; the output
            // gate's sums, needed only after the cell update, run last.
            simd::Vec late[3];
            for (int k = 0; k < 3; ++k)
                late[k] = simd::Splat(0.0f);
            const int half = H_ / 2;
            SumColumns<0, 3, rows>(input, 0, half, acc);
            SumColumns<0, 3, rows>(nullptr, half, H_, late);
            for (int k = 0; k < 3; ++k)
                acc[k] = acc[k] + late[k];
            SumColumns<3, 4, rows>(input, 0, H_, acc);
        }
        else
        {
            // Two or more vectors per gate are independent sums enough; one
            // pass over the columns loads each broadcast value once (two
            // passes, the output gate's last, measured 6 to 15 % slower).
            SumColumns<0, NV, rows>(input, 0, H_, acc);
        }
        if constexpr (HasVectorForms())
        {
            // Unrolled, so the accumulators stay in registers and the
            // vectors' activations overlap.
            if (UsesInputBound() && boundedNow_)
            {
#pragma GCC unroll 8
                for (int k = 0; k < G; ++k)
                    UpdateLanes<true>(acc[k], acc[G + k], acc[2 * G + k], acc[3 * G + k], c_.data() + simd::kWidth * k,
                                      h_.data() + simd::kWidth * k);
            }
            else
            {
#pragma GCC unroll 8
                for (int k = 0; k < G; ++k)
                    UpdateLanes<false>(acc[k], acc[G + k], acc[2 * G + k], acc[3 * G + k], c_.data() + simd::kWidth * k,
                                       h_.data() + simd::kWidth * k);
                // A step has run: the hidden state is within its bound now.
                boundedNow_ = candidateBounded_;
            }
        }
        else
        {
            for (int k = 0; k < NV; ++k)
                simd::Store(v_.data() + simd::kWidth * k, acc[k]);
            UpdateState();
        }
    }

    // acc[K0..K1) += the inputs' columns (when input is not null), then the
    // hidden state's columns j0..j1-1, in order.
    template <int K0, int K1, int rows>
    [[gnu::always_inline]] void SumColumns(const float* input, int j0, int j1, simd::Vec* acc) const
    {
        if (input)
        {
            const float* w = w_.data();
            for (int j = 0; j < n_; ++j, w += rows)
            {
                const simd::Vec xs = simd::Splat(input[j]);
                for (int k = K0; k < K1; ++k)
                    acc[k] = simd::MulAdd(simd::Load(w + simd::kWidth * k), xs, acc[k]);
            }
        }
        const float* w = w_.data() + static_cast<size_t>(n_ + j0) * rows;
        const float* h = h_.data();
        for (int j = j0; j < j1; ++j, w += rows)
        {
            const simd::Vec xs = simd::Splat(h[j]);
            for (int k = K0; k < K1; ++k)
                acc[k] = simd::MulAdd(simd::Load(w + simd::kWidth * k), xs, acc[k]);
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

    // The hidden state within kHiddenStateLimit (a file's initial state
    // need not be) and the candidate's sums bounded for it.
    void UpdateBoundedNow()
    {
        boundedNow_ = candidateBounded_ &&
                      std::all_of(h_.begin(), h_.end(), [](float v) { return std::fabs(v) <= kHiddenStateLimit; });
    }

    bool candidateBounded_ = false, boundedNow_ = false;
    int n_ = 0, H_ = 0, Hp_ = simd::kWidth;
    std::vector<float> w_;  // column-major: (inputs + H) columns of 4*Hp rows
    std::vector<float> b_, v_, h_, c_;
};

}  // namespace vorn::neural

#pragma GCC diagnostic pop
