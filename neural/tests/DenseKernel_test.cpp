// The matrix kernel with an activation applied as it stores: the same bits as
// the plain kernel followed by the activation (Activation's, or for the tanh
// its multiply-add form) and the addition to a running sum,
// and the kernel with a row added: the same bits as the plain kernel's sums
// added to it, for every row count (tiles of 1 to 4 rows), few and many
// columns (tiles inline and out of line) and block length (whole tiles,
// narrower tiles and single samples).
#include "neural/Activation.h"
#include "neural/DenseKernel.h"
#include "neural/Simd.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <vector>

namespace vorn::neural {
namespace {

// Builds small deterministic matrices and runs them through the fused kernels and through the
// plain kernel followed by separate steps, then compares the results bit for bit. Rows owns the
// sample buffers and the row pointers the kernels take; those pointers aim into its own inner
// vectors, so resizing a row or copying the struct leaves them aimed at the wrong storage. In the
// test the plain result plays two parts in turn: first raw sums for the row-added check, then,
// overwritten in place, the activated reference.
struct Rows
{
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    Rows(int n, int T, float seed)
    {
        data.assign(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(T)));
        for (int r = 0; r < n; ++r)
        {
            for (int t = 0; t < T; ++t)
                data[static_cast<size_t>(r)][static_cast<size_t>(t)] =
                    3.0f * std::sin(seed + 0.37f * static_cast<float>(r) + 0.11f * static_cast<float>(t));
            ptrs.push_back(data[static_cast<size_t>(r)].data());
        }
    }
};

// Compares representations, so 0.0f and -0.0f differ and a NaN matches only the same NaN bits,
// where == would say the opposite in both cases.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(DenseKernel, ActivatedKernelEqualsKernelThenActivation)
{
    const char* kinds[] = {"Tanh", "ReLU", R"({"type": "LeakyReLU", "negative_slope": 0.03})"};
    for (const char* kind : kinds)
        for (int rows : {1, 2, 3, 4, 5, 11})
            for (int cols : {7, 20})
                for (int T : {1, 7, 24, 32, 64, 100, 128})
                {
                    SCOPED_TRACE(std::string(kind) + ", rows " + std::to_string(rows) + ", cols " +
                                 std::to_string(cols) + ", T " + std::to_string(T));
                    // Bare names get quotes to become JSON strings, so Tanh is parsed as "Tanh"; a
                    // kind starting with a brace is already a JSON object.
                    const auto j = nlohmann::json::parse(kind[0] == '{' ? kind : '"' + std::string(kind) + '"');
                    const Activation act = Activation::FromJson(j);
                    KernelActivation f;
                    // Fills f, which the branch on f.kind and both activated calls below depend
                    // on, so a failure has to end the test here.
                    ASSERT_TRUE(act.KernelForm(&f));
                    std::vector<float> w(static_cast<size_t>(rows * cols)), bias(static_cast<size_t>(rows));
                    for (size_t i = 0; i < w.size(); ++i)
                        w[i] = 0.5f * std::cos(0.7f * static_cast<float>(i));
                    for (size_t i = 0; i < bias.size(); ++i)
                        bias[i] = 0.1f * static_cast<float>(i) - 0.2f;
                    const PackedMatrix m(rows, cols, w.data());
                    // Equal seeds give equal contents: sum and expectedSum start alike, as do
                    // added and addend.
                    Rows in(cols, T, 0.3f), plain(rows, T, 0.0f), fused(rows, T, 0.0f), sum(rows, T, 1.0f),
                        expectedSum(rows, T, 1.0f), alone(rows, T, 0.0f), added(rows, T, 2.0f);
                    const Rows addend(rows, T, 2.0f);

                    DenseApply(m, bias.data(), in.ptrs.data(), nullptr, plain.ptrs.data(), T);
                    // Here added is both the row added and the destination, so its old values are
                    // lost; addend keeps them for the check.
                    DenseApply(m, bias.data(), in.ptrs.data(), added.ptrs.data(), added.ptrs.data(), T);
                    // Must run before the next loop, which replaces the raw sums in plain with
                    // activated values.
                    for (int r = 0; r < rows; ++r)
                        for (int t = 0; t < T; ++t)
                        {
                            const size_t R = static_cast<size_t>(r), S = static_cast<size_t>(t);
                            ASSERT_TRUE(SameBits(added.data[R][S], addend.data[R][S] + plain.data[R][S]))
                                << r << ", " << t;
                        }
                    for (int r = 0; r < rows; ++r)
                    {
                        float* p = plain.ptrs[static_cast<size_t>(r)];
                        // The tanh reference uses the multiply-add form because, where that is
                        // fused, it can differ from FastTanh by a rounding, enough to fail a bit
                        // comparison.
                        if (f.kind == KernelActivation::Kind::FastTanh)
                            for (int t = 0; t < T; ++t)
                                p[t] = simd::FastTanhMulAdd(p[t]);
                        else
                            act.Apply(p, r, T);
                        for (int t = 0; t < T; ++t)
                            expectedSum.ptrs[static_cast<size_t>(r)][t] += plain.ptrs[static_cast<size_t>(r)][t];
                    }
                    DenseApplyActivated(m, bias.data(), in.ptrs.data(), f, fused.ptrs.data(), sum.ptrs.data(), T);
                    // With a null running sum the activated output must still come out the same.
                    DenseApplyActivated(m, bias.data(), in.ptrs.data(), f, alone.ptrs.data(), nullptr, T);
                    for (int r = 0; r < rows; ++r)
                        for (int t = 0; t < T; ++t)
                        {
                            const size_t R = static_cast<size_t>(r), S = static_cast<size_t>(t);
                            ASSERT_TRUE(SameBits(fused.data[R][S], plain.data[R][S])) << r << ", " << t;
                            ASSERT_TRUE(SameBits(alone.data[R][S], plain.data[R][S])) << r << ", " << t;
                            ASSERT_TRUE(SameBits(sum.data[R][S], expectedSum.data[R][S])) << r << ", " << t;
                        }
                }
}

}  // namespace
}  // namespace vorn::neural
