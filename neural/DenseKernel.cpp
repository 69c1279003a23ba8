#include "neural/DenseKernel.h"

#include "neural/Simd.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorn::neural {
namespace {

using simd::Load;
using simd::MulAdd;
using simd::Splat;
using simd::Store;
using simd::Vec;
constexpr int W = simd::kWidth;

// What the kernel applies to each sum before storing it (lane-wise, and the
// same expression for single samples, so both give the same bits).
template <KernelActivation::Kind K>
struct Act;
template <>
struct Act<KernelActivation::Kind::Identity>
{
    Vec operator()(Vec x) const { return x; }
    float operator()(float x) const { return x; }
};
template <>
struct Act<KernelActivation::Kind::FastTanh>
{
    // With multiply-adds (fused in the x86-64-v3 build, a fifth fewer
    // instructions; the same bits as FastTanh in the baseline build).
    Vec operator()(Vec x) const { return simd::FastTanhMulAdd(x); }
    float operator()(float x) const { return simd::FastTanhMulAdd(x); }
};
template <>
struct Act<KernelActivation::Kind::ReLU>
{
    Vec operator()(Vec x) const
    {
        const Vec zero = Splat(0.0f);
        return x > zero ? x : zero;
    }
    float operator()(float x) const { return x > 0.0f ? x : 0.0f; }
};
template <>
struct Act<KernelActivation::Kind::Leaky>
{
    float slope;
    Vec operator()(Vec x) const { return x > Splat(0.0f) ? x : Splat(slope) * x; }
    float operator()(float x) const { return x > 0.0f ? x : slope * x; }
};

// Where a block of rows goes: out = f(add + sum), then accumulate += out.
// Whether there is an add or an accumulate is part of the type (every row
// has one or none), so a tile's stores are straight-line code and its sums
// stay in registers.
template <class F, bool kAdd, bool kAccumulate>
struct Output
{
    const float* const* add;
    F f;
    float* const* accumulate;
    float* const* out;
};

// f(add + sums) to the tile's rows, and the result added to accumulate.
template <int NR, int NV, class F, bool kAdd, bool kAccumulate>
[[gnu::always_inline]] inline void StoreTile(const Output<F, kAdd, kAccumulate>& o, Vec (&acc)[NR][NV], int t)
{
    // The row pointers first: the stores could alias them for all the
    // compiler knows, and it would read them again after every store.
    float* y[NR];
    const float* a[NR];
    float* s[NR];
#pragma GCC unroll 4
    for (int r = 0; r < NR; ++r)
    {
        y[r] = o.out[r] + t;
        if constexpr (kAdd)
            a[r] = o.add[r] + t;
        if constexpr (kAccumulate)
            s[r] = o.accumulate[r] + t;
    }
#pragma GCC unroll 4
    for (int r = 0; r < NR; ++r)
    {
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v)
        {
            Vec z = acc[r][v];
            if constexpr (kAdd)
                z = Load(a[r] + v * W) + z;
            z = o.f(z);
            Store(y[r] + v * W, z);
            if constexpr (kAccumulate)
                Store(s[r] + v * W, Load(s[r] + v * W) + z);
        }
    }
}

// NR output rows (<= 4) times NV vectors of samples from sample t: NR * NV
// accumulators, enough independent sums to keep both multiply-add pipes busy
// through each one's latency, with room left for the loaded samples and one
// broadcast weight.
template <int NR, int NV, class O>
[[gnu::always_inline]] inline void Tile(const float* wb, int cols, const float* b, const float* const* in, const O& o,
                                        int t)
{
    Vec acc[NR][NV];
#pragma GCC unroll 4
    for (int r = 0; r < NR; ++r)
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v)
            acc[r][v] = Splat(b[r]);
    const float* w = wb;
    for (int i = 0; i < cols; ++i, w += 4)
    {
        const float* x = in[i] + t;
        Vec xv[NV];
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v)
            xv[v] = Load(x + v * W);
#pragma GCC unroll 4
        for (int r = 0; r < NR; ++r)
        {
            const Vec wr = Splat(w[r]);
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v)
                acc[r][v] = MulAdd(xv[v], wr, acc[r][v]);
        }
    }
    StoreTile(o, acc, t);
}

// Four-row tiles over many columns, the bulk of a large layer's work, run
// as functions of their own: inlined into one large function with the rest
// they lose registers and spill (two thirds slower with a leaky rectifier).
// Smaller tiles, and any tile over few columns, stay inline, where a call
// would cost more than their work.
template <int NR, int NV, class O>
[[gnu::noinline]] void OutOfLineTile(const float* wb, int cols, const float* b, const float* const* in, const O& o,
                                     int t)
{
    Tile<NR, NV>(wb, cols, b, in, o, t);
}

template <int NR, int NV, class O>
[[gnu::always_inline]] inline void RunTile(const float* wb, int cols, const float* b, const float* const* in,
                                           const O& o, int t)
{
    if constexpr (NR == 4)
        if (cols >= 16)
        {
            OutOfLineTile<NR, NV>(wb, cols, b, in, o, t);
            return;
        }
    Tile<NR, NV>(wb, cols, b, in, o, t);
}

// Vectors of samples per tile for NR rows: the accumulators, the loaded
// samples and one weight fit the 16 vector registers (more would spill).
template <int NR>
constexpr int kTileVectors = NR == 4   ? 3
                             : NR == 3 ? 3
                             : NR == 2 ? 4
                                       : 6;

// The vectors left after the full tiles (fewer than NV): one narrower tile.
template <int NR, int K, class O>
[[gnu::always_inline]] inline void TailTile(int n, const float* wb, int cols, const float* b, const float* const* in,
                                            const O& o, int t)
{
    if constexpr (K > 0)
    {
        if (n == K)
            RunTile<NR, K>(wb, cols, b, in, o, t);
        else
            TailTile<NR, K - 1>(n, wb, cols, b, in, o, t);
    }
}

// NR output rows (<= 4) for all T samples: tiles of kTileVectors<NR> vectors,
// then a narrower tile for the vectors left, then single samples. Every sample
// is summed the same way (bias, then inputs in order) whichever tile holds it.
template <int NR, class F, bool kAdd, bool kAccumulate>
[[gnu::always_inline]] inline void BlockRows(const float* wb, int cols, const float* bias, const float* const* in,
                                             const Output<F, kAdd, kAccumulate>& o, int T)
{
    float b[NR];
    for (int r = 0; r < NR; ++r)
        b[r] = bias ? bias[r] : 0.0f;

    constexpr int NV = kTileVectors<NR>;
    int t = 0;
    int n = T / W;  // vectors of samples
    // Full tiles, except that a last full tile and a single vector after it
    // run as two tiles of about half the width: a one-vector tile's few sums
    // wait on the multiply-add latency (16 vectors: 3+3+3+3+2+2, not 3+3+3+3+3+1).
    for (; n >= NV && n != NV + 1; n -= NV, t += NV * W)
        RunTile<NR, NV>(wb, cols, b, in, o, t);
    if (n == NV + 1)
    {
        constexpr int first = (NV + 1) / 2;
        RunTile<NR, first>(wb, cols, b, in, o, t);
        RunTile<NR, NV + 1 - first>(wb, cols, b, in, o, t + first * W);
        t += (NV + 1) * W;
        n = 0;
    }
    TailTile<NR, NV - 1>(n, wb, cols, b, in, o, t);
    t += n * W;
    for (; t < T; ++t)
    {
        float acc[NR];
        for (int r = 0; r < NR; ++r)
            acc[r] = b[r];
        const float* w = wb;
        for (int i = 0; i < cols; ++i, w += 4)
        {
            const float x = in[i][t];
            for (int r = 0; r < NR; ++r)
                acc[r] = MulAdd(x, w[r], acc[r]);
        }
        for (int r = 0; r < NR; ++r)
        {
            if constexpr (kAdd)
                acc[r] = o.add[r][t] + acc[r];
            const float z = o.f(acc[r]);
            o.out[r][t] = z;
            if constexpr (kAccumulate)
                o.accumulate[r][t] = o.accumulate[r][t] + z;
        }
    }
}

template <bool kAdd, bool kAccumulate, class F>
[[gnu::noinline]] void ApplyKernel(const PackedMatrix& w, const float* bias, const float* const* in,
                                   const float* const* add, F f, float* const* accumulate, float* const* out, int T)
{
    const int rows = w.Rows();
    const int cols = w.Cols();
    for (int o = 0; o < rows; o += 4)
    {
        const int nr = rows - o < 4 ? rows - o : 4;
        const float* b = bias ? bias + o : nullptr;
        const Output<F, kAdd, kAccumulate> dst{kAdd ? add + o : nullptr, f, kAccumulate ? accumulate + o : nullptr,
                                               out + o};
        switch (nr)
        {
        case 4: BlockRows<4>(w.Block(o / 4), cols, b, in, dst, T); break;
        case 3: BlockRows<3>(w.Block(o / 4), cols, b, in, dst, T); break;
        case 2: BlockRows<2>(w.Block(o / 4), cols, b, in, dst, T); break;
        default: BlockRows<1>(w.Block(o / 4), cols, b, in, dst, T); break;
        }
    }
}

template <class F>
void ApplyActivated(const PackedMatrix& w, const float* bias, const float* const* in, F f, float* const* out,
                    float* const* accumulate, int T)
{
    if (accumulate)
        ApplyKernel<false, true>(w, bias, in, nullptr, f, accumulate, out, T);
    else
        ApplyKernel<false, false>(w, bias, in, nullptr, f, nullptr, out, T);
}

}  // namespace

PackedMatrix::PackedMatrix(int rows, int cols, const float* rowMajor) : rows_(rows), cols_(cols)
{
    const int blocks = (rows + 3) / 4;
    data_.assign(static_cast<size_t>(blocks) * static_cast<size_t>(cols) * 4, 0.0f);
    for (int o = 0; o < rows; ++o)
        for (int i = 0; i < cols; ++i)
            data_[(static_cast<size_t>(o / 4) * static_cast<size_t>(cols) + static_cast<size_t>(i)) * 4 +
                  static_cast<size_t>(o % 4)] =
                rowMajor[static_cast<size_t>(o) * static_cast<size_t>(cols) + static_cast<size_t>(i)];
}

void DenseApply(const PackedMatrix& w, const float* bias, const float* const* in, const float* const* add,
                float* const* out, int T)
{
    using Identity = Act<KernelActivation::Kind::Identity>;
    if (add)
        ApplyKernel<true, false>(w, bias, in, add, Identity{}, nullptr, out, T);
    else
        ApplyKernel<false, false>(w, bias, in, nullptr, Identity{}, nullptr, out, T);
}

void DenseApplyActivated(const PackedMatrix& w, const float* bias, const float* const* in, KernelActivation f,
                         float* const* out, float* const* accumulate, int T)
{
    using K = KernelActivation::Kind;
    switch (f.kind)
    {
    case K::Identity: ApplyActivated(w, bias, in, Act<K::Identity>{}, out, accumulate, T); break;
    case K::FastTanh: ApplyActivated(w, bias, in, Act<K::FastTanh>{}, out, accumulate, T); break;
    case K::ReLU: ApplyActivated(w, bias, in, Act<K::ReLU>{}, out, accumulate, T); break;
    case K::Leaky: ApplyActivated(w, bias, in, Act<K::Leaky>{f.slope}, out, accumulate, T); break;
    }
}

}  // namespace vorn::neural
