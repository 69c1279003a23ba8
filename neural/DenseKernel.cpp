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
    Vec operator()(Vec x) const { return simd::FastTanh(x); }
    float operator()(float x) const { return FastTanh(x); }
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

// Where a block of rows goes: out = f(add + sum), then accumulate += out
// (add and accumulate per row, either may be null).
template <class F>
struct Output
{
    const float* const* add;
    F f;
    float* const* accumulate;
    float* const* out;
};

// NR output rows (<= 4) times NV vectors of samples from sample t: NR * NV
// accumulators, enough independent sums to keep both multiply-add pipes busy
// through each one's latency, with room left for the loaded samples and one
// broadcast weight.
template <int NR, int NV, class F>
[[gnu::noinline]] void Tile(const float* wb, int cols, const float* b, const float* const* in, const Output<F>& o,
                            int t)
{
    Vec acc[NR][NV];
    for (int r = 0; r < NR; ++r)
        for (int v = 0; v < NV; ++v)
            acc[r][v] = Splat(b[r]);
    const float* w = wb;
    for (int i = 0; i < cols; ++i, w += 4)
    {
        const float* x = in[i] + t;
        Vec xv[NV];
        for (int v = 0; v < NV; ++v)
            xv[v] = Load(x + v * W);
        for (int r = 0; r < NR; ++r)
        {
            const Vec wr = Splat(w[r]);
            for (int v = 0; v < NV; ++v)
                acc[r][v] = MulAdd(xv[v], wr, acc[r][v]);
        }
    }
    for (int r = 0; r < NR; ++r)
    {
        float* y = o.out[r] + t;
        const float* a = o.add ? o.add[r] : nullptr;
        float* s = o.accumulate ? o.accumulate[r] + t : nullptr;
        for (int v = 0; v < NV; ++v)
        {
            const Vec z = o.f(a ? Load(a + t + v * W) + acc[r][v] : acc[r][v]);
            Store(y + v * W, z);
            if (s)
                Store(s + v * W, Load(s + v * W) + z);
        }
    }
}

// Vectors of samples per tile for NR rows: the accumulators, the loaded
// samples and one weight fit the 16 vector registers (more would spill).
template <int NR>
constexpr int kTileVectors = NR == 4   ? 3
                             : NR == 3 ? 3
                             : NR == 2 ? 4
                                       : 6;

// The vectors left after the full tiles (fewer than NV): one narrower tile.
template <int NR, int K, class F>
inline void TailTile(int n, const float* wb, int cols, const float* b, const float* const* in, const Output<F>& o,
                     int t)
{
    if constexpr (K > 0)
    {
        if (n == K)
            Tile<NR, K>(wb, cols, b, in, o, t);
        else
            TailTile<NR, K - 1>(n, wb, cols, b, in, o, t);
    }
}

// NR output rows (<= 4) for all T samples: tiles of kTileVectors<NR> vectors,
// then a narrower tile for the vectors left, then single samples. Every sample
// is summed the same way (bias, then inputs in order) whichever tile holds it.
template <int NR, class F>
[[gnu::always_inline]] inline void BlockRows(const float* wb, int cols, const float* bias, const float* const* in,
                                             const Output<F>& o, int T)
{
    float b[NR];
    for (int r = 0; r < NR; ++r)
        b[r] = bias ? bias[r] : 0.0f;

    constexpr int NV = kTileVectors<NR>;
    int t = 0;
    for (; t + NV * W <= T; t += NV * W)
        Tile<NR, NV>(wb, cols, b, in, o, t);
    TailTile<NR, NV - 1>((T - t) / W, wb, cols, b, in, o, t);
    t += (T - t) / W * W;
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
            if (o.add && o.add[r])
                acc[r] = o.add[r][t] + acc[r];
            const float z = o.f(acc[r]);
            o.out[r][t] = z;
            if (o.accumulate)
                o.accumulate[r][t] = o.accumulate[r][t] + z;
        }
    }
}

template <class F>
[[gnu::noinline]] void ApplyKernel(const PackedMatrix& w, const float* bias, const float* const* in,
                                   const float* const* add, F f, float* const* accumulate, float* const* out, int T)
{
    const int rows = w.Rows();
    const int cols = w.Cols();
    for (int o = 0; o < rows; o += 4)
    {
        const int nr = rows - o < 4 ? rows - o : 4;
        const float* b = bias ? bias + o : nullptr;
        const Output<F> dst{add ? add + o : nullptr, f, accumulate ? accumulate + o : nullptr, out + o};
        switch (nr)
        {
        case 4: BlockRows<4>(w.Block(o / 4), cols, b, in, dst, T); break;
        case 3: BlockRows<3>(w.Block(o / 4), cols, b, in, dst, T); break;
        case 2: BlockRows<2>(w.Block(o / 4), cols, b, in, dst, T); break;
        default: BlockRows<1>(w.Block(o / 4), cols, b, in, dst, T); break;
        }
    }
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
    ApplyKernel(w, bias, in, add, Act<KernelActivation::Kind::Identity>{}, nullptr, out, T);
}

void DenseApplyActivated(const PackedMatrix& w, const float* bias, const float* const* in, KernelActivation f,
                         float* const* out, float* const* accumulate, int T)
{
    using K = KernelActivation::Kind;
    switch (f.kind)
    {
    case K::Identity: ApplyKernel(w, bias, in, nullptr, Act<K::Identity>{}, accumulate, out, T); break;
    case K::FastTanh: ApplyKernel(w, bias, in, nullptr, Act<K::FastTanh>{}, accumulate, out, T); break;
    case K::ReLU: ApplyKernel(w, bias, in, nullptr, Act<K::ReLU>{}, accumulate, out, T); break;
    case K::Leaky: ApplyKernel(w, bias, in, nullptr, Act<K::Leaky>{f.slope}, accumulate, out, T); break;
    }
}

}  // namespace vorn::neural
