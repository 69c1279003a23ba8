#include "dsp/StagedFftPlan.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace QmNumerics::Implementation {

namespace {

using Complex = std::complex<double>;

// Two complex values side by side (re0, im0, re1, im1): the two columns a
// butterfly pass handles per step. Plain vector arithmetic, so the x86-64-v3
// build uses 256-bit registers and the baseline build pairs of 128-bit ones,
// with the same roundings in both. Every product and sum is rounded on its
// own, as in the written-out scalar formula: no fused multiply-add.
#pragma GCC diagnostic ignored "-Wpsabi"  // the helpers below are inlined, never called across builds
typedef double Two __attribute__((vector_size(32)));
typedef long long TwoBits __attribute__((vector_size(32)));

constexpr long long kSignBit = static_cast<long long>(0x8000000000000000ull);

[[gnu::always_inline]] inline Two Load(const Complex* p)
{
    Two v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void Store(Complex* p, Two v)
{
    __builtin_memcpy(static_cast<void*>(p), &v, sizeof v);
}

// (ar br - ai bi, ai br + ar bi) for both lanes; the sign flip is exact, so
// this rounds exactly like the scalar Multiply below.
[[gnu::always_inline]] inline Two Multiply(Two a, Two b)
{
    const Two bReal = __builtin_shuffle(b, TwoBits{0, 0, 2, 2});
    const Two bImag = __builtin_shuffle(b, TwoBits{1, 1, 3, 3});
    const Two aSwapped = __builtin_shuffle(a, TwoBits{1, 0, 3, 2});
    const Two straight = a * bReal;
    const Two crossed = aSwapped * bImag;
    return straight + (Two)((TwoBits)crossed ^ TwoBits{kSignBit, 0, kSignBit, 0});
}

// Complex product, written out: std::complex's operator* takes a slow path
// to sort out infinities, which a transform of finite data never needs.
inline Complex Multiply(Complex a, Complex b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

bool IsPowerOfTwo(size_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

// floor(log2 n); 0 for n <= 1.
size_t Log2(size_t n)
{
    size_t bits = 0;
    while (n > 1)
    {
        n >>= 1;
        ++bits;
    }
    return bits;
}

constexpr size_t kSmallBlock = 2048;              // 2^11: first passes of plans of 2^12 to 2^15 points
constexpr size_t kLargeBlock = 32768;             // 2^15: first passes of plans of 2^16 points and more
constexpr size_t kLargestSize = size_t{1} << 32;  // bit-reversal entries are 32-bit

// The bit-reversal permutation of a large vector jumps across all of it.
// From 2^12 points on it runs in tiles: index i = (high, middle, low) with
// 4-bit high and low parts has its partner at (rev low, rev middle, rev high),
// so for one middle value the 16 x 16 indices of all highs and lows read and
// write 16 short runs each, a few cache lines and pages at a time. Only the
// order of the copies changes, never a value.
constexpr size_t kTileBits = 4;
constexpr size_t kTiledPermutationBits = 12;

// Calls visit(i) once for every i < 2^log2N, tile by tile when large.
template <typename Visit>
[[gnu::always_inline]] inline void ForEachIndex(size_t log2N, Visit visit)
{
    const size_t size = size_t{1} << log2N;
    if (log2N < kTiledPermutationBits)
    {
        for (size_t i = 0; i < size; ++i)
            visit(i);
        return;
    }
    const size_t tile = size_t{1} << kTileBits;
    const size_t highShift = log2N - kTileBits;
    const size_t middles = size_t{1} << (log2N - 2 * kTileBits);
    for (size_t middle = 0; middle < middles; ++middle)
    {
        for (size_t high = 0; high < tile; ++high)
        {
            const size_t row = (high << highShift) | (middle << kTileBits);
            for (size_t low = 0; low < tile; ++low)
                visit(row | low);
        }
    }
}

// In place, tile by tile: a tile's partners all lie in the tile of the
// reversed middle, so each pair of tiles is handled once, from the lower one
// (within a tile that is its own partner, each pair from its lower index).
// Every element ends scaled exactly once.
void PermuteInPlaceByTiles(Complex* x, const uint32_t* reverse, size_t log2N, double scale)
{
    const size_t tile = size_t{1} << kTileBits;
    const size_t highShift = log2N - kTileBits;
    const size_t middles = size_t{1} << (log2N - 2 * kTileBits);
    for (size_t middle = 0; middle < middles; ++middle)
    {
        const size_t partnerMiddle = reverse[middle << kTileBits] >> kTileBits;
        if (partnerMiddle < middle)
            continue;
        for (size_t high = 0; high < tile; ++high)
        {
            const size_t row = (high << highShift) | (middle << kTileBits);
            for (size_t low = 0; low < tile; ++low)
            {
                const size_t i = row | low;
                const size_t j = reverse[i];
                if (partnerMiddle > middle || i < j)
                {
                    const Complex atI = x[i];
                    x[i] = scale * x[j];
                    x[j] = scale * atI;
                }
                else if (i == j)
                {
                    x[i] = scale * x[i];
                }
            }
        }
    }
}

}  // namespace

constinit std::array<std::unique_ptr<StagedFftPlan>, 64> StagedFftPlan::cache{};
constinit std::recursive_mutex StagedFftPlan::cacheMutex{};

StagedFftPlan* StagedFftPlan::GetCachedInstance(size_t n)
{
    if (!IsPowerOfTwo(n) || n > kLargestSize)
        throw std::invalid_argument("FFT size " + std::to_string(n) + " is not a power of two from 1 to 2^32.");
    std::lock_guard<std::recursive_mutex> lock(cacheMutex);
    std::unique_ptr<StagedFftPlan>& slot = cache[Log2(n)];
    if (!slot)
    {
        // Built aside and stored whole: a plan whose construction throws
        // leaves the slot empty for a later request.
        std::unique_ptr<StagedFftPlan> plan(new StagedFftPlan());
        plan->SetSize(n);
        slot = std::move(plan);
    }
    return slot.get();
}

void StagedFftPlan::SetSize(size_t size)
{
    n = size;
    log2N = Log2(size);
    bitReverse.assign(size, 0);
    for (size_t i = 0; i < size; ++i)
    {
        size_t reversed = 0;
        for (size_t bit = 0; bit < log2N; ++bit)
            reversed |= ((i >> bit) & 1u) << (log2N - 1 - bit);
        bitReverse[i] = static_cast<uint32_t>(reversed);
    }

    swapPairs.clear();
    selfReversed.clear();
    for (size_t i = 0; i < size; ++i)
    {
        if (bitReverse[i] == i)
            selfReversed.push_back(static_cast<uint32_t>(i));
        else if (i < bitReverse[i])
            swapPairs.emplace_back(bitReverse[i], static_cast<uint32_t>(i));
    }

    norm = 1.0 / std::sqrt(static_cast<double>(size));
    CalculateTwiddleFactors(Forward, forwardTwiddles);
    CalculateTwiddleFactors(Backward, backwardTwiddles);

    ops.clear();
    if (log2N == 0)
        return;
    size_t firstPass = 2;
    OperationKind passKind = OperationKind::Pass;
    if (log2N <= 11)
    {
        ops.push_back({OperationKind::PairPass, 1});
    }
    else if (log2N <= 15)
    {
        innerPlan = GetCachedInstance(kSmallBlock);
        ops.push_back({OperationKind::Blocks, kSmallBlock});
        firstPass = 12;
        passKind = OperationKind::PassLarge;
    }
    else
    {
        innerPlan = GetCachedInstance(kLargeBlock);
        ops.push_back({OperationKind::Blocks, kLargeBlock});
        firstPass = 16;
    }
    for (size_t pass = firstPass; pass <= log2N; ++pass)
        ops.push_back({passKind, pass});
}

void StagedFftPlan::CalculateTwiddleFactors(Direction direction, std::vector<std::complex<double>>& table) const
{
    table.assign(log2N + 1, Complex(0.0, 0.0));
    for (size_t pass = 1; pass <= log2N; ++pass)
    {
        const double theta =
            std::numbers::pi / std::ldexp(1.0, static_cast<int>(pass - 1)) * static_cast<int>(direction);
        double sine = 0.0;
        double cosine = 0.0;
        ::sincos(theta, &sine, &cosine);
        table[pass] = {cosine, sine};
    }
}

void StagedFftPlan::Compute(InstanceData& instanceData, const std::vector<std::complex<double>>& input,
                            std::vector<std::complex<double>>& output, Direction direction) const
{
    if (input.size() < n || output.size() < n)
        throw std::invalid_argument("FFT vectors hold fewer points than the plan's size.");
    // Locals throughout: stores through `out` could otherwise alias the
    // plan's members and force a reload per element.
    const double scale = norm;
    const uint32_t* reverse = bitReverse.data();
    Complex* out = output.data();
    if (&input == &output)
    {
        if (log2N >= kTiledPermutationBits)
        {
            PermuteInPlaceByTiles(out, reverse, log2N, scale);
        }
        else
        {
            for (const auto& [a, b] : swapPairs)
            {
                const Complex atA = out[a];
                out[a] = scale * out[b];
                out[b] = scale * atA;
            }
            for (uint32_t k : selfReversed)
                out[k] = scale * out[k];
        }
    }
    else
    {
        const Complex* in = input.data();
        ForEachIndex(log2N, [=](size_t i) { out[i] = scale * in[reverse[i]]; });
    }
    VectorRange<Complex> range{output.size(), out};
    ComputeInner(instanceData, range, direction);
}

void StagedFftPlan::Compute(InstanceData& instanceData, const std::vector<float>& input,
                            std::vector<std::complex<double>>& output, Direction direction) const
{
    if (input.size() < n || output.size() < n)
        throw std::invalid_argument("FFT vectors hold fewer points than the plan's size.");
    const double scale = norm;
    const float* in = input.data();
    Complex* out = output.data();
    const uint32_t* reverse = bitReverse.data();
    ForEachIndex(log2N, [=](size_t i) { out[i] = {scale * static_cast<double>(in[reverse[i]]), 0.0}; });
    VectorRange<Complex> range{output.size(), out};
    ComputeInner(instanceData, range, direction);
}

void StagedFftPlan::ComputeInner(InstanceData& instanceData, VectorRange<std::complex<double>>& range,
                                 Direction direction) const
{
    const size_t count = ops.size();
    for (size_t i = 0; i < count; ++i)
    {
        const Operation& op = ops[i];
        // Consecutive butterfly passes go two at a time: one sweep over the
        // data instead of two, the same arithmetic.
        if ((op.kind == OperationKind::Pass || op.kind == OperationKind::PassLarge) && i + 1 < count &&
            ops[i + 1] == Operation{op.kind, op.value + 1})
        {
            ComputeTwoPasses(op.value, range, direction);
            ++i;
            continue;
        }
        RunOperation(op, instanceData, range, direction);
    }
}

void StagedFftPlan::RunOperation(const Operation& op, InstanceData& instanceData,
                                 VectorRange<std::complex<double>>& range, Direction direction) const
{
    switch (op.kind)
    {
    case OperationKind::PairPass: ComputeInner0(range, direction); break;
    case OperationKind::Pass: ComputePass(op.value, range, direction); break;
    case OperationKind::PassLarge: ComputePassLarge(op.value, range, direction); break;
    case OperationKind::Blocks: ComputeBlocks(op.value, instanceData, range, direction); break;
    }
}

void StagedFftPlan::ComputeInner0(VectorRange<std::complex<double>>& range, Direction) const
{
    Complex* x = range.data;
    const size_t size = n;
    for (size_t k = 0; k < size; k += 2)
    {
        // (x[k], x[k+1]) <- (x[k] + x[k+1], x[k] - x[k+1]).
        const Two pair = Load(x + k);
        const Two first = __builtin_shuffle(pair, TwoBits{0, 1, 0, 1});
        const Two second = __builtin_shuffle(pair, TwoBits{2, 3, 2, 3});
        Store(x + k, first + (Two)((TwoBits)second ^ TwoBits{0, 0, kSignBit, kSignBit}));
    }
}

void StagedFftPlan::ComputePass(size_t pass, VectorRange<std::complex<double>>& range, Direction direction) const
{
    const size_t span = size_t{1} << pass;
    const size_t half = span / 2;
    const Complex root = direction == Forward ? forwardTwiddles[pass] : backwardTwiddles[pass];
    Complex* x = range.data;
    const size_t size = n;  // a local copy: the stores below might otherwise alias it
    const size_t columns = std::min(size, half);
    // The twiddle of column j is root^j, reached by repeated multiplication
    // from the pass's one root; columns j and j+1 go together.
    Complex twiddle(1.0, 0.0);
    for (size_t j = 0; j < columns; j += 2)
    {
        const Complex nextTwiddle = Multiply(twiddle, root);
        const Two twiddles = {twiddle.real(), twiddle.imag(), nextTwiddle.real(), nextTwiddle.imag()};
        for (size_t group = 0; group < size; group += span)
        {
            Complex* lower = x + group + j;
            Complex* upper = lower + half;
            const Two a = Load(lower);
            const Two product = Multiply(twiddles, Load(upper));
            Store(lower, a + product);
            Store(upper, a - product);
        }
        twiddle = Multiply(nextTwiddle, root);
    }
}

void StagedFftPlan::ComputeTwoPasses(size_t pass, VectorRange<std::complex<double>>& range, Direction direction) const
{
    // Passes `pass` and `pass` + 1 on each group of 2 span elements: the four
    // elements j, j + half, j + span and j + span + half (j < half) are
    // closed under both passes' butterflies, so each four are loaded once and
    // stored once. Every product and sum is the one ComputePass forms, and the
    // twiddles come from the same recurrences in the same order, so the
    // numbers are those of the two passes run one after the other.
    const size_t span = size_t{1} << pass;
    const size_t half = span / 2;
    const Complex root = direction == Forward ? forwardTwiddles[pass] : backwardTwiddles[pass];
    const Complex nextRoot = direction == Forward ? forwardTwiddles[pass + 1] : backwardTwiddles[pass + 1];
    Complex* x = range.data;
    const size_t size = n;
    // The second pass's twiddle of column half, reached as its recurrence
    // reaches it (two steps per pair of columns).
    Complex upperTwiddle(1.0, 0.0);
    for (size_t j = 0; j < half; j += 2)
        upperTwiddle = Multiply(Multiply(upperTwiddle, nextRoot), nextRoot);
    Complex twiddle(1.0, 0.0);
    Complex lowerTwiddle(1.0, 0.0);
    for (size_t j = 0; j < half; j += 2)
    {
        const Complex nextTwiddle = Multiply(twiddle, root);
        const Complex nextLower = Multiply(lowerTwiddle, nextRoot);
        const Complex nextUpper = Multiply(upperTwiddle, nextRoot);
        const Two first = {twiddle.real(), twiddle.imag(), nextTwiddle.real(), nextTwiddle.imag()};
        const Two secondLower = {lowerTwiddle.real(), lowerTwiddle.imag(), nextLower.real(), nextLower.imag()};
        const Two secondUpper = {upperTwiddle.real(), upperTwiddle.imag(), nextUpper.real(), nextUpper.imag()};
        for (size_t group = 0; group < size; group += 2 * span)
        {
            Complex* p0 = x + group + j;
            Complex* p1 = p0 + half;
            Complex* p2 = p0 + span;
            Complex* p3 = p2 + half;
            const Two a = Load(p0);
            const Two b = Multiply(first, Load(p1));
            const Two c = Load(p2);
            const Two d = Multiply(first, Load(p3));
            const Two a0 = a + b;
            const Two a1 = a - b;
            const Two a2 = c + d;
            const Two a3 = c - d;
            const Two e = Multiply(secondLower, a2);
            const Two f = Multiply(secondUpper, a3);
            Store(p0, a0 + e);
            Store(p2, a0 - e);
            Store(p1, a1 + f);
            Store(p3, a1 - f);
        }
        twiddle = Multiply(nextTwiddle, root);
        lowerTwiddle = Multiply(nextLower, nextRoot);
        upperTwiddle = Multiply(nextUpper, nextRoot);
    }
}

void StagedFftPlan::ComputePassLarge(size_t pass, VectorRange<std::complex<double>>& range, Direction direction) const
{
    // The same butterflies and twiddle recurrence; kept apart so that the
    // passes over a 2^12 to 2^15 vector can be tuned on their own.
    ComputePass(pass, range, direction);
}

void StagedFftPlan::ComputeBlocks(size_t blockSize, InstanceData& instanceData,
                                  VectorRange<std::complex<double>>& range, Direction direction) const
{
    // The outer permutation has already put each block's elements in the
    // order the inner plan's passes expect: no permutation, no scaling here.
    for (size_t offset = 0; offset < n; offset += blockSize)
    {
        VectorRange<Complex> block{blockSize, range.data + offset};
        innerPlan->ComputeInner(instanceData, block, direction);
    }
}

}  // namespace QmNumerics::Implementation
