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

// NR output rows (<= 4) times NV vectors of samples from sample t: NR * NV
// accumulators, enough independent sums to keep both multiply-add pipes busy
// through each one's latency, with room left for the loaded samples and one
// broadcast weight.
template <int NR, int NV>
inline void Tile(const float* wb, int cols, const float* b, const float* const* in, const float* const* add,
                 float* const* out, int t)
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
        float* y = out[r] + t;
        const float* a = add ? add[r] : nullptr;
        for (int v = 0; v < NV; ++v)
            Store(y + v * W, a ? Load(a + t + v * W) + acc[r][v] : acc[r][v]);
    }
}

// Vectors of samples per tile for NR rows: at most 12 accumulators.
template <int NR>
constexpr int kTileVectors = NR == 4   ? 3
                             : NR == 3 ? 4
                                       : 6;

// The vectors left after the full tiles (fewer than NV): one narrower tile.
template <int NR, int K>
inline void TailTile(int n, const float* wb, int cols, const float* b, const float* const* in, const float* const* add,
                     float* const* out, int t)
{
    if constexpr (K > 0)
    {
        if (n == K)
            Tile<NR, K>(wb, cols, b, in, add, out, t);
        else
            TailTile<NR, K - 1>(n, wb, cols, b, in, add, out, t);
    }
}

// NR output rows (<= 4) for all T samples: tiles of kTileVectors<NR> vectors,
// then a narrower tile for the vectors left, then single samples. Every sample
// is summed the same way (bias, then inputs in order) whichever tile holds it.
template <int NR>
void BlockRows(const float* wb, int cols, const float* bias, const float* const* in, const float* const* add,
               float* const* out, int T)
{
    float b[NR];
    for (int r = 0; r < NR; ++r)
        b[r] = bias ? bias[r] : 0.0f;

    constexpr int NV = kTileVectors<NR>;
    int t = 0;
    for (; t + NV * W <= T; t += NV * W)
        Tile<NR, NV>(wb, cols, b, in, add, out, t);
    TailTile<NR, NV - 1>((T - t) / W, wb, cols, b, in, add, out, t);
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
            if (add && add[r])
                acc[r] = add[r][t] + acc[r];
            out[r][t] = acc[r];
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
    const int rows = w.Rows();
    const int cols = w.Cols();
    for (int o = 0; o < rows; o += 4)
    {
        const int nr = rows - o < 4 ? rows - o : 4;
        const float* b = bias ? bias + o : nullptr;
        const float* const* a = add ? add + o : nullptr;
        switch (nr)
        {
        case 4: BlockRows<4>(w.Block(o / 4), cols, b, in, a, out + o, T); break;
        case 3: BlockRows<3>(w.Block(o / 4), cols, b, in, a, out + o, T); break;
        case 2: BlockRows<2>(w.Block(o / 4), cols, b, in, a, out + o, T); break;
        default: BlockRows<1>(w.Block(o / 4), cols, b, in, a, out + o, T); break;
        }
    }
}

}  // namespace vorn::neural
