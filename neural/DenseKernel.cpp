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

// NR output rows (<= 4) for all T samples: two vectors of samples at a time
// (8 accumulators), then one, then single samples.
template <int NR>
void BlockRows(const float* wb, int cols, const float* bias, const float* const* in, const float* const* add,
               float* const* out, int T)
{
    float b[NR];
    for (int r = 0; r < NR; ++r)
        b[r] = bias ? bias[r] : 0.0f;

    int t = 0;
    for (; t + 2 * W <= T; t += 2 * W)
    {
        Vec acc0[NR], acc1[NR];
        for (int r = 0; r < NR; ++r)
        {
            acc0[r] = Splat(b[r]);
            acc1[r] = acc0[r];
        }
        const float* w = wb;
        for (int i = 0; i < cols; ++i, w += 4)
        {
            const float* x = in[i] + t;
            const Vec x0 = Load(x);
            const Vec x1 = Load(x + W);
            for (int r = 0; r < NR; ++r)
            {
                const Vec wr = Splat(w[r]);
                acc0[r] = MulAdd(x0, wr, acc0[r]);
                acc1[r] = MulAdd(x1, wr, acc1[r]);
            }
        }
        for (int r = 0; r < NR; ++r)
        {
            float* y = out[r] + t;
            if (add && add[r])
            {
                acc0[r] = Load(add[r] + t) + acc0[r];
                acc1[r] = Load(add[r] + t + W) + acc1[r];
            }
            Store(y, acc0[r]);
            Store(y + W, acc1[r]);
        }
    }
    for (; t + W <= T; t += W)
    {
        Vec acc[NR];
        for (int r = 0; r < NR; ++r)
            acc[r] = Splat(b[r]);
        const float* w = wb;
        for (int i = 0; i < cols; ++i, w += 4)
        {
            const Vec x = Load(in[i] + t);
            for (int r = 0; r < NR; ++r)
                acc[r] = MulAdd(x, Splat(w[r]), acc[r]);
        }
        for (int r = 0; r < NR; ++r)
        {
            if (add && add[r])
                acc[r] = Load(add[r] + t) + acc[r];
            Store(out[r] + t, acc[r]);
        }
    }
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
