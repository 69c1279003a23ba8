/*
 * Multiplies the twiddle tables built by the constructor into radix-2 and radix-4 butterflies that
 * work in place on the caller's two arrays. The constructor splits n into radix-4 passes until
 * groups of 16 or 8 points remain. Forward walks those passes from the largest group down, runs
 * the groups-of-16 pass if one was left over, and ends with ForwardTail on the groups of 8, 4 and
 * 2. Backward takes exactly the opposite path over the same tables, starting with BackwardTail, so
 * a change to one direction's order or twiddles needs its mirror image in the other. Get hands out
 * one shared object per size from a map behind a mutex.
 */
#include "convolution/SectionFft.h"

#include "convolution/FloatLanes.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>

namespace QmNumerics::Implementation {

namespace {

using lanes::Floats;
using lanes::Indices;
using lanes::kWidth;
using lanes::Load;
using lanes::Store;

// (ar + i ai)(br + i bi)
inline void Mul(Floats ar, Floats ai, Floats br, Floats bi, Floats& r, Floats& i)
{
    r = ar * br - ai * bi;
    i = ar * bi + ai * br;
}

// (ar + i ai) conj(br + i bi)
inline void MulConj(Floats ar, Floats ai, Floats br, Floats bi, Floats& r, Floats& i)
{
    r = ar * br + ai * bi;
    i = ai * br - ar * bi;
}

// Holds kWidth complex points, one per lane, with real and imaginary parts in separate vectors.
struct Complex
{
    Floats r, i;
};

inline Complex LoadC(const float* re, const float* im, size_t at)
{
    return {Load(re + at), Load(im + at)};
}

inline void StoreC(float* re, float* im, size_t at, Complex c)
{
    Store(re + at, c.r);
    Store(im + at, c.i);
}

// The last three radix-2 passes (groups of 8, 4 and 2 points) on 2 kWidth
// points held in two vectors: each pass gathers its butterflies' two inputs
// into one vector each, and puts them back.
constexpr size_t kTail = 2 * kWidth;
const float kHalfRoot = static_cast<float>(std::numbers::sqrt2 / 2.0);
#if defined(__AVX__)
// Indices below kWidth pick lanes of the first vector and the rest pick lanes of the second. With
// eight lanes the two vectors hold two groups of 8 points, so kLow4 collects points 0 to 3 of both
// groups and kHigh4 points 4 to 7. The same pair also puts results back: applied to (sums,
// differences), kLow4 yields the first group's four sums and then its four differences.
constexpr Indices kLow4{0, 1, 2, 3, 8, 9, 10, 11};
constexpr Indices kHigh4{4, 5, 6, 7, 12, 13, 14, 15};
constexpr Indices kLow2{0, 1, 4, 5, 8, 9, 12, 13};
constexpr Indices kHigh2{2, 3, 6, 7, 10, 11, 14, 15};
// Undoes kLow2 and kHigh2: sums 0 and 1, then differences 0 and 1, refill the first group of 4,
// and so on. Unlike the 4-point pair, these selections are not their own inverse, hence the
// separate tables.
constexpr Indices kBack2First{0, 1, 8, 9, 2, 3, 10, 11};
constexpr Indices kBack2Second{4, 5, 12, 13, 6, 7, 14, 15};
constexpr Indices kEven{0, 2, 4, 6, 8, 10, 12, 14};
constexpr Indices kOdd{1, 3, 5, 7, 9, 11, 13, 15};
// Interleaves sums and differences, which puts even and odd points back side by side.
constexpr Indices kBack1First{0, 8, 1, 9, 2, 10, 3, 11};
constexpr Indices kBack1Second{4, 12, 5, 13, 6, 14, 7, 15};
// e^(+2 pi i j / 8) for j = lane mod 4, and e^(+2 pi i j / 4) for j = lane mod 2.
const Floats kW8r{1.0f, kHalfRoot, 0.0f, -kHalfRoot, 1.0f, kHalfRoot, 0.0f, -kHalfRoot};
const Floats kW8i{0.0f, kHalfRoot, 1.0f, kHalfRoot, 0.0f, kHalfRoot, 1.0f, kHalfRoot};
const Floats kW4r{1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
const Floats kW4i{0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
#else
// With four lanes the two vectors hold a single group of 8, so the 4-point selection is simply one
// whole vector or the other.
constexpr Indices kLow4{0, 1, 2, 3};
constexpr Indices kHigh4{4, 5, 6, 7};
constexpr Indices kLow2{0, 1, 4, 5};
constexpr Indices kHigh2{2, 3, 6, 7};
constexpr Indices kBack2First{0, 1, 4, 5};
constexpr Indices kBack2Second{2, 3, 6, 7};
constexpr Indices kEven{0, 2, 4, 6};
constexpr Indices kOdd{1, 3, 5, 7};
constexpr Indices kBack1First{0, 4, 1, 5};
constexpr Indices kBack1Second{2, 6, 3, 7};
const Floats kW8r{1.0f, kHalfRoot, 0.0f, -kHalfRoot};
const Floats kW8i{0.0f, kHalfRoot, 1.0f, kHalfRoot};
const Floats kW4r{1.0f, 0.0f, 1.0f, 0.0f};
const Floats kW4i{0.0f, 1.0f, 0.0f, 1.0f};
#endif

// Runs decimation in frequency on kTail points: each block forms a + b and (a - b) w, then
// restores the point order before the next block halves the group. All points stay in the four
// local vectors until the final stores. The groups-of-2 block has no multiplication because its
// only twiddle is 1.
inline void ForwardTail(float* re, float* im)
{
    Floats r0 = Load(re), r1 = Load(re + kWidth), i0 = Load(im), i1 = Load(im + kWidth);
    {
        const Floats ar = __builtin_shuffle(r0, r1, kLow4), ai = __builtin_shuffle(i0, i1, kLow4);
        const Floats br = __builtin_shuffle(r0, r1, kHigh4), bi = __builtin_shuffle(i0, i1, kHigh4);
        const Floats sr = ar + br, si = ai + bi;
        Floats dr, di;
        // Lane j of the difference belongs to point j mod 4 of its group, which is how kW8r and
        // kW8i are laid out; the twiddle has to be applied before the shuffles below move the
        // lanes.
        Mul(ar - br, ai - bi, kW8r, kW8i, dr, di);
        r0 = __builtin_shuffle(sr, dr, kLow4);
        r1 = __builtin_shuffle(sr, dr, kHigh4);
        i0 = __builtin_shuffle(si, di, kLow4);
        i1 = __builtin_shuffle(si, di, kHigh4);
    }
    {
        const Floats ar = __builtin_shuffle(r0, r1, kLow2), ai = __builtin_shuffle(i0, i1, kLow2);
        const Floats br = __builtin_shuffle(r0, r1, kHigh2), bi = __builtin_shuffle(i0, i1, kHigh2);
        const Floats sr = ar + br, si = ai + bi;
        Floats dr, di;
        Mul(ar - br, ai - bi, kW4r, kW4i, dr, di);
        r0 = __builtin_shuffle(sr, dr, kBack2First);
        r1 = __builtin_shuffle(sr, dr, kBack2Second);
        i0 = __builtin_shuffle(si, di, kBack2First);
        i1 = __builtin_shuffle(si, di, kBack2Second);
    }
    {
        const Floats ar = __builtin_shuffle(r0, r1, kEven), ai = __builtin_shuffle(i0, i1, kEven);
        const Floats br = __builtin_shuffle(r0, r1, kOdd), bi = __builtin_shuffle(i0, i1, kOdd);
        const Floats sr = ar + br, si = ai + bi, dr = ar - br, di = ai - bi;
        Store(re, __builtin_shuffle(sr, dr, kBack1First));
        Store(re + kWidth, __builtin_shuffle(sr, dr, kBack1Second));
        Store(im, __builtin_shuffle(si, di, kBack1First));
        Store(im + kWidth, __builtin_shuffle(si, di, kBack1Second));
    }
}

// Mirrors ForwardTail from groups of 2 up to groups of 8. Here the conjugate twiddle goes on b
// before the sum and difference, since the forward pass applied it after them. The three passes
// together scale the points by 8.
inline void BackwardTail(float* re, float* im)
{
    Floats r0 = Load(re), r1 = Load(re + kWidth), i0 = Load(im), i1 = Load(im + kWidth);
    {
        const Floats ar = __builtin_shuffle(r0, r1, kEven), ai = __builtin_shuffle(i0, i1, kEven);
        const Floats br = __builtin_shuffle(r0, r1, kOdd), bi = __builtin_shuffle(i0, i1, kOdd);
        const Floats sr = ar + br, si = ai + bi, dr = ar - br, di = ai - bi;
        r0 = __builtin_shuffle(sr, dr, kBack1First);
        r1 = __builtin_shuffle(sr, dr, kBack1Second);
        i0 = __builtin_shuffle(si, di, kBack1First);
        i1 = __builtin_shuffle(si, di, kBack1Second);
    }
    {
        const Floats ar = __builtin_shuffle(r0, r1, kLow2), ai = __builtin_shuffle(i0, i1, kLow2);
        Floats br, bi;
        MulConj(__builtin_shuffle(r0, r1, kHigh2), __builtin_shuffle(i0, i1, kHigh2), kW4r, kW4i, br, bi);
        const Floats sr = ar + br, si = ai + bi, dr = ar - br, di = ai - bi;
        r0 = __builtin_shuffle(sr, dr, kBack2First);
        r1 = __builtin_shuffle(sr, dr, kBack2Second);
        i0 = __builtin_shuffle(si, di, kBack2First);
        i1 = __builtin_shuffle(si, di, kBack2Second);
    }
    {
        const Floats ar = __builtin_shuffle(r0, r1, kLow4), ai = __builtin_shuffle(i0, i1, kLow4);
        Floats br, bi;
        MulConj(__builtin_shuffle(r0, r1, kHigh4), __builtin_shuffle(i0, i1, kHigh4), kW8r, kW8i, br, bi);
        // The first half of each group of 8 receives a + b and the second half a - b, through the
        // same self-inverse selection that ForwardTail uses.
        Store(re, __builtin_shuffle(ar + br, ar - br, kLow4));
        Store(re + kWidth, __builtin_shuffle(ar + br, ar - br, kHigh4));
        Store(im, __builtin_shuffle(ai + bi, ai - bi, kLow4));
        Store(im + kWidth, __builtin_shuffle(ai + bi, ai - bi, kHigh4));
    }
}

// e^(+2 pi i j / 16) for j < 8.
struct Radix2Twiddles16
{
    float r[8], i[8];
    Radix2Twiddles16()
    {
        for (int j = 0; j < 8; ++j)
        {
            // The angle pi j / 8 equals 2 pi j / 16, so j = 4 gives i.
            r[j] = static_cast<float>(std::cos(std::numbers::pi * j / 8.0));
            i[j] = static_cast<float>(std::sin(std::numbers::pi * j / 8.0));
        }
    }
};
const Radix2Twiddles16 kW16;

std::mutex gCacheMutex;
// Owns each transform through a pointer, so a reference returned by Get stays valid while later
// sizes are added. Access needs gCacheMutex.
std::map<size_t, std::unique_ptr<SectionFft>> gCache;

}  // namespace

const SectionFft& SectionFft::Get(size_t n)
{
    // Held while a missing transform is built too, so two threads asking for the same new size
    // cannot both build it; requests for other sizes wait meanwhile.
    std::lock_guard<std::mutex> lock(gCacheMutex);
    auto found = gCache.find(n);
    if (found != gCache.end())
        return *found->second;
    // If the constructor rejects n, the exception leaves before the insertion and the map is
    // unchanged.
    auto fft = std::make_unique<SectionFft>(n);
    // Taken before the move, which leaves fft empty.
    const SectionFft& result = *fft;
    gCache.emplace(n, std::move(fft));
    return result;
}

SectionFft::SectionFft(size_t size) : n(size), bits(0), radix2Pass16(false)
{
    // A power of two has a single bit set, so size & (size - 1) clears it to zero: 48 & 47 is 32
    // and is rejected. Zero would pass that test but fails the lower bound.
    if (size < kSmallest || size > kLargest || (size & (size - 1)) != 0)
        throw std::invalid_argument("Section transform size " + std::to_string(size) +
                                    " is not a power of two from 16 to 2^21.");
    while ((size_t{1} << bits) < n)
        ++bits;
    size_t group = n;
    // Each radix-4 pass leaves groups a quarter as large. For n = 1024 the groups are 1024, 256
    // and 64, leaving 16; for n = 2048 they are 2048, 512, 128 and 32, leaving 8. Stopping below
    // 32 keeps the quarter at 8 or more, so the vector loops always take whole vectors.
    for (; group >= 32; group /= 4)
    {
        Radix4Pass pass;
        pass.quarter = group / 4;
        for (std::vector<float>* v : {&pass.w1r, &pass.w1i, &pass.w2r, &pass.w2i, &pass.w3r, &pass.w3i})
            v->resize(pass.quarter);
        for (size_t j = 0; j < pass.quarter; ++j)
        {
            // Every twiddle is computed from its own angle in double precision and rounded once,
            // so no error builds up along the table.
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(group);
            pass.w1r[j] = static_cast<float>(std::cos(angle));
            pass.w1i[j] = static_cast<float>(std::sin(angle));
            pass.w2r[j] = static_cast<float>(std::cos(2.0 * angle));
            pass.w2i[j] = static_cast<float>(std::sin(2.0 * angle));
            pass.w3r[j] = static_cast<float>(std::cos(3.0 * angle));
            pass.w3i[j] = static_cast<float>(std::sin(3.0 * angle));
        }
        passes.push_back(std::move(pass));
    }
    // Left over when log2 n is even; the tail starts at groups of 8 and needs this pass to get
    // there. An odd log2 n ends at 8 directly.
    radix2Pass16 = group == 16;
}

size_t SectionFft::BitReverse(size_t k) const noexcept
{
    size_t r = 0;
    // Bit b moves to bit bits - 1 - b. For n = 16, k = 3 (0011) becomes 12 (1100). Bits of k above
    // the low ones are ignored.
    for (int b = 0; b < bits; ++b)
        r |= ((k >> b) & 1) << (bits - 1 - b);
    return r;
}

// Two radix-2 decimation-in-frequency passes in one: with t0 = a0 + a2,
// t2 = a0 - a2, t1 = a1 + a3, t3 = i (a1 - a3), the group's points become
// t0 + t1, (t0 - t1) w^2j, (t2 + t3) w^j, (t2 - t3) w^3j, which keeps the
// radix-2 passes' bit-reversed order.
void SectionFft::Forward(float* re, float* im) const
{
    for (const Radix4Pass& pass : passes)
    {
        const size_t q = pass.quarter;
        for (size_t g = 0; g < n; g += 4 * q)
        {
            float* r = re + g;
            float* i = im + g;
            for (size_t j = 0; j < q; j += kWidth)
            {
                // All four inputs are read before any store, because the results overwrite the
                // same places.
                const Complex a0 = LoadC(r, i, j), a1 = LoadC(r, i, j + q), a2 = LoadC(r, i, j + 2 * q),
                              a3 = LoadC(r, i, j + 3 * q);
                const Floats t0r = a0.r + a2.r, t0i = a0.i + a2.i, t2r = a0.r - a2.r, t2i = a0.i - a2.i;
                const Floats t1r = a1.r + a3.r, t1i = a1.i + a3.i;
                // Multiplying by i turns (x, y) into (-y, x), so t3 needs only swapped parts and a
                // sign, no multiplication.
                const Floats t3r = a3.i - a1.i, t3i = a1.r - a3.r;
                StoreC(r, i, j, {t0r + t1r, t0i + t1i});
                Complex c;
                Mul(t0r - t1r, t0i - t1i, Load(pass.w2r.data() + j), Load(pass.w2i.data() + j), c.r, c.i);
                // The w^2j result goes into the second quarter and the w^j result into the third:
                // bins that are 2 modulo 4 come before bins that are 1 modulo 4 in bit-reversed
                // order.
                StoreC(r, i, j + q, c);
                Mul(t2r + t3r, t2i + t3i, Load(pass.w1r.data() + j), Load(pass.w1i.data() + j), c.r, c.i);
                StoreC(r, i, j + 2 * q, c);
                Mul(t2r - t3r, t2i - t3i, Load(pass.w3r.data() + j), Load(pass.w3i.data() + j), c.r, c.i);
                StoreC(r, i, j + 3 * q, c);
            }
        }
    }
    if (radix2Pass16)
    {
        // The eight butterflies of each group take one step with eight lanes and two steps with
        // four.
        for (size_t g = 0; g < n; g += 16)
        {
            for (size_t j = 0; j < 8; j += kWidth)
            {
                const Complex a = LoadC(re, im, g + j), b = LoadC(re, im, g + j + 8);
                StoreC(re, im, g + j, {a.r + b.r, a.i + b.i});
                Complex d;
                Mul(a.r - b.r, a.i - b.i, Load(kW16.r + j), Load(kW16.i + j), d.r, d.i);
                StoreC(re, im, g + j + 8, d);
            }
        }
    }
    // Needs groups already reduced to 8 points, so it must follow the passes above. As n is at
    // least 16, it is a multiple of kTail at either vector width.
    for (size_t g = 0; g < n; g += kTail)
        ForwardTail(re + g, im + g);
}

// Forward's passes undone in reverse order with conjugate twiddles, each
// radix-2 butterfly (a, b) -> (a + b, a - b) after b's twiddle; every radix-2
// pass doubles the values, so the whole transform scales by n.
void SectionFft::Backward(float* re, float* im) const
{
    // The smallest groups come first because they were the last that Forward split.
    for (size_t g = 0; g < n; g += kTail)
        BackwardTail(re + g, im + g);
    if (radix2Pass16)
    {
        for (size_t g = 0; g < n; g += 16)
        {
            for (size_t j = 0; j < 8; j += kWidth)
            {
                const Complex a = LoadC(re, im, g + j);
                Complex b;
                const Complex c = LoadC(re, im, g + j + 8);
                MulConj(c.r, c.i, Load(kW16.r + j), Load(kW16.i + j), b.r, b.i);
                StoreC(re, im, g + j, {a.r + b.r, a.i + b.i});
                StoreC(re, im, g + j + 8, {a.r - b.r, a.i - b.i});
            }
        }
    }
    // Walks the list from the back, smallest groups first. Each radix-4 pass scales by 4, so for n
    // = 64 the factors are 8 from the tail, 2 from the groups of 16 and 4 here.
    for (auto pass = passes.rbegin(); pass != passes.rend(); ++pass)
    {
        const size_t q = pass->quarter;
        for (size_t g = 0; g < n; g += 4 * q)
        {
            float* r = re + g;
            float* i = im + g;
            for (size_t j = 0; j < q; j += kWidth)
            {
                const Complex c0 = LoadC(r, i, j), c1 = LoadC(r, i, j + q), c2 = LoadC(r, i, j + 2 * q),
                              c3 = LoadC(r, i, j + 3 * q);
                Complex u1, u2, u3;
                // The second quarter takes w2 and the third w1, matching where Forward stored
                // those results.
                MulConj(c1.r, c1.i, Load(pass->w2r.data() + j), Load(pass->w2i.data() + j), u1.r, u1.i);
                MulConj(c2.r, c2.i, Load(pass->w1r.data() + j), Load(pass->w1i.data() + j), u2.r, u2.i);
                MulConj(c3.r, c3.i, Load(pass->w3r.data() + j), Load(pass->w3i.data() + j), u3.r, u3.i);
                // Up to a factor of 2, s0, s1, s2 and s3 are Forward's t0, t1, t2 and t3.
                const Floats s0r = c0.r + u1.r, s0i = c0.i + u1.i, s1r = c0.r - u1.r, s1i = c0.i - u1.i;
                const Floats s2r = u2.r + u3.r, s2i = u2.i + u3.i, s3r = u2.r - u3.r, s3i = u2.i - u3.i;
                // a0 = s0 + s2, a2 = s0 - s2, a1 = s1 - i s3, a3 = s1 + i s3
                StoreC(r, i, j, {s0r + s2r, s0i + s2i});
                StoreC(r, i, j + 2 * q, {s0r - s2r, s0i - s2i});
                // Multiplying s3 by -i gives (s3i, -s3r), which removes the factor i that Forward
                // put into t3.
                StoreC(r, i, j + q, {s1r + s3i, s1i - s3r});
                StoreC(r, i, j + 3 * q, {s1r - s3i, s1i + s3r});
            }
        }
    }
}

}  // namespace QmNumerics::Implementation
