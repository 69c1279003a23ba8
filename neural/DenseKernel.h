// The one matrix kernel every network layer runs on: for a block of T samples,
//   out[o][t] = add[o][t] + (bias[o] + sum over i of W[o][i] * in[i][t])
// Rows are separate pointers, so a dilated convolution passes its taps as
// shifted rows of its history. Each output sample is summed over i in order
// with the same multiply-add (simd::MulAdd: fused in the x86-64-v3 build)
// whether it is computed in a vector lane or as a scalar, so results are the
// same bits for every way a signal is cut into blocks.
#pragma once

#include <cstddef>
#include <vector>

namespace vorn::neural {

// A row-major [rows][cols] matrix stored for the kernel: rows in blocks of 4,
// each block holding, for every input i, its 4 row weights side by side
// (zero-padded past the last row).
class PackedMatrix
{
public:
    PackedMatrix() = default;
    // rowMajor holds rows*cols weights, [o][i].
    PackedMatrix(int rows, int cols, const float* rowMajor);

    int Rows() const { return rows_; }
    int Cols() const { return cols_; }
    bool Empty() const { return rows_ == 0; }
    const float* Block(int b) const
    {
        return data_.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(cols_) * 4;
    }

private:
    int rows_ = 0;
    int cols_ = 0;
    std::vector<float> data_;
};

// bias and add may be null (treated as zero); add, when given, has every row,
// and may equal out row for row.
void DenseApply(const PackedMatrix& w, const float* bias, const float* const* in, const float* const* add,
                float* const* out, int T);

// An activation the kernel can apply to its sums as it stores them: the same
// expressions as Activation's (ReLU, LeakyReLU with one slope), and the fast
// tanh written with multiply-adds (simd::FastTanhMulAdd: Activation's bits in
// the baseline build, a rounding apart per multiply-add in the x86-64-v3 build).
struct KernelActivation
{
    enum class Kind
    {
        Identity,
        FastTanh,
        ReLU,
        Leaky
    };
    Kind kind = Kind::Identity;
    float slope = 0.0f;  // Leaky
};

// out[o][t] = f(bias[o] + sum over i of W[o][i] * in[i][t]), then, when
// accumulate is not null, accumulate[o][t] += out[o][t]: a layer's
// activation and its contribution to a running sum without another pass
// over the block. Same bits as DenseApply followed by the activation's
// kernel form and the addition.
void DenseApplyActivated(const PackedMatrix& w, const float* bias, const float* const* in, KernelActivation f,
                         float* const* out, float* const* accumulate, int T);

}  // namespace vorn::neural
