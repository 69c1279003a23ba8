// The double-precision complex FFT: radix-2, decimation in time, one plan per
// power-of-two size, built once and shared by the whole process (every
// convolution section, the spectrum analyser and the pitch detector).
//
// Convention: Forward computes X[k] = (1/sqrt n) sum x[m] e^(+2 pi i m k / n)
// (the positive exponent), Backward the same with e^(-...); any direction other
// than Forward acts as Backward. Both scale by 1/sqrt n, so Forward followed by
// Backward returns the input.
//
// Plans of 2^12 points or more run their first passes block by block: the
// 2048-point plan's passes on each 2048-element block (32 KiB, in L1) for plans
// up to 2^15, the 32768-point plan's on each 32768-element block (512 KiB, in
// L2) above; only the remaining passes sweep the whole vector.
//
// Threads: GetCachedInstance [any] builds under a process-wide lock; a built
// plan is read-only, so any number of threads may Compute with it at once, each
// with its own InstanceData and vectors. Compute allocates nothing and takes
// no lock.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace QmNumerics::Implementation {

// A view of `size` contiguous elements starting at `data`.
template <typename T>
struct VectorRange
{
    size_t size;
    T* data;
};

class StagedFftPlan
{
public:
    enum Direction : int
    {
        Forward = 1,
        Backward = -1,
    };

    // A caller's own working state, handed through every operation. Nothing
    // uses its vector yet; each user of a shared plan keeps its own.
    struct InstanceData
    {
        std::vector<std::complex<double>> buffer;
    };

    // One step of a plan. Steps are plain data rather than callables, so that
    // running a plan is a switch over a short list and the list can be read.
    enum class OperationKind
    {
        PairPass,   // pass 1, twiddle 1
        Pass,       // butterfly pass `value`
        PassLarge,  // butterfly pass `value` of a plan of 2^12 to 2^15 points
        Blocks,     // the inner plan's steps on each block of `value` elements
    };
    struct Operation
    {
        OperationKind kind;
        size_t value;

        bool operator==(const Operation&) const = default;
    };

    // [any] The plan of n points, built on first request and kept until the
    // library is unloaded. Throws std::invalid_argument unless n is a power
    // of two from 1 to 2^32 (no plan is built then).
    static StagedFftPlan* GetCachedInstance(size_t n);

    // [any] Transforms the plan's n points of `input` into `output`, which
    // must already hold at least n elements (elements from n on are left as
    // they are). `input` may be the very vector `output` (in place; same
    // numbers as out of place). Throws std::invalid_argument, before touching
    // anything, when either vector holds fewer than n elements.
    void Compute(InstanceData& instanceData, const std::vector<std::complex<double>>& input,
                 std::vector<std::complex<double>>& output, Direction direction) const;
    // The same for n real samples.
    void Compute(InstanceData& instanceData, const std::vector<float>& input, std::vector<std::complex<double>>& output,
                 Direction direction) const;

    // Runs the plan's steps on `range` without the bit-reversal permutation
    // and the scaling: the butterfly passes over data already in bit-reversed
    // order. Only the plan's first n elements of the range are touched.
    void ComputeInner(InstanceData& instanceData, VectorRange<std::complex<double>>& range, Direction direction) const;

    size_t Size() const noexcept { return n; }
    size_t Log2N() const noexcept { return log2N; }
    const std::vector<Operation>& Operations() const noexcept { return ops; }
    // The cached plan whose steps a Blocks step runs; null below 2^12 points.
    const StagedFftPlan* InnerPlan() const noexcept { return innerPlan; }

    StagedFftPlan(const StagedFftPlan&) = delete;
    StagedFftPlan& operator=(const StagedFftPlan&) = delete;

private:
    StagedFftPlan() = default;

    void SetSize(size_t size);
    void CalculateTwiddleFactors(Direction direction, std::vector<std::complex<double>>& table) const;
    void RunOperation(const Operation& op, InstanceData& instanceData, VectorRange<std::complex<double>>& range,
                      Direction direction) const;
    void ComputeInner0(VectorRange<std::complex<double>>& range, Direction direction) const;
    void ComputePass(size_t pass, VectorRange<std::complex<double>>& range, Direction direction) const;
    void ComputeTwoPasses(size_t pass, VectorRange<std::complex<double>>& range, Direction direction) const;
    void ComputePassLarge(size_t pass, VectorRange<std::complex<double>>& range, Direction direction) const;
    void ComputeBlocks(size_t blockSize, InstanceData& instanceData, VectorRange<std::complex<double>>& range,
                       Direction direction) const;

    const StagedFftPlan* innerPlan = nullptr;
    std::vector<Operation> ops;
    // Entry p (1 .. log2N) is the 2^p-th root of unity pass p starts from;
    // entry 0 is unused.
    std::vector<std::complex<double>> forwardTwiddles;
    std::vector<std::complex<double>> backwardTwiddles;
    std::vector<uint32_t> bitReverse;
    // (bitReverse[i], i) for every i < bitReverse[i]: the in-place permutation.
    std::vector<std::pair<uint32_t, uint32_t>> swapPairs;
    std::vector<uint32_t> selfReversed;
    double norm = 1.0;
    size_t log2N = 0;
    size_t n = ~size_t{0};  // all ones until SetSize

    // Slot k holds the plan of 2^k points. Filled slots are never emptied.
    static std::array<std::unique_ptr<StagedFftPlan>, 64> cache;
    // Recursive: building a large plan asks for its inner plan under the lock.
    static std::recursive_mutex cacheMutex;
};

}  // namespace QmNumerics::Implementation
