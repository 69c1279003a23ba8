/*
 * Runs an FIR filter as a one-row matrix product, each tap being a column whose input is the
 * signal history delayed by that tap's index.
 */
#include "neural/LinearNetwork.h"

#include <algorithm>

namespace vorn::neural {

LinearNetwork::LinearNetwork(const std::vector<float>& taps, float bias) : taps_(taps), bias_(bias)
{
    const int R = static_cast<int>(taps.size());
    m_ = PackedMatrix(1, R, taps.data());
    hist_.Init(1, R - 1, kMaxChunk);
    rows_.resize(static_cast<size_t>(R));
    InitScratchOutput(1);
}

void LinearNetwork::ProcessChunk(const float* in, float* const* out, int T)
{
    const int p = hist_.Prepare(T);
    float* row = hist_.Row(0) + p;
    std::copy(in, in + T, row);
    // With 3 taps, output sample 0 reads history at p, p - 1 and p - 2.
    for (size_t j = 0; j < rows_.size(); ++j)
        rows_[j] = row - static_cast<std::ptrdiff_t>(j);
    DenseApply(m_, &bias_, rows_.data(), nullptr, out, T);
    hist_.Commit(T);
}

}  // namespace vorn::neural
