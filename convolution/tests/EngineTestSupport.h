// Helpers of the engine's tests: impulses, inputs, the direct double-precision
// reference, and a driver that runs a reverb wet-only over random blocks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

#include "convolution/ConvolutionReverb.h"

namespace vorn::test {

// Decaying noise, as a room's response looks: |h| falls by 60 dB over its length.
inline std::vector<float> DecayingNoise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> h(n);
    const double tau = static_cast<double>(std::max<size_t>(n, 1)) / 6.9;
    for (size_t i = 0; i < n; ++i)
        h[i] = u(rng) * static_cast<float>(std::exp(-static_cast<double>(i) / tau));
    return h;
}

inline double SumOfMagnitudes(const std::vector<float>& h)
{
    double sum = 0.0;
    for (float v : h)
        sum += std::fabs(static_cast<double>(v));
    return sum;
}

// An input of `length` samples in [-1, 1]: dense noise, or (`sparse`) zeros
// with a few single samples and one 256-sample burst of noise, which keeps the
// direct reference cheap for long impulses.
inline std::vector<float> TestInput(size_t length, bool sparse, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(length, 0.0f);
    if (!sparse)
    {
        for (float& v : x)
            v = u(rng);
        return x;
    }
    std::uniform_int_distribution<size_t> at(0, length - 1);
    for (int i = 0; i < 24; ++i)
        x[at(rng)] = u(rng);
    const size_t burst = std::min<size_t>(length, 256);
    const size_t start = std::uniform_int_distribution<size_t>(0, length - burst)(rng);
    for (size_t i = 0; i < burst; ++i)
        x[start + i] = u(rng);
    return x;
}

// y[n] = sum over k of h[k] x[n - k] in double, for n < x.size(), visiting
// only the input's non-zero samples.
inline std::vector<double> DirectConvolution(const std::vector<float>& h, const std::vector<float>& x)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t j = 0; j < x.size(); ++j)
    {
        if (x[j] == 0.0f)
            continue;
        const double xj = x[j];
        const size_t end = std::min(x.size(), j + h.size());
        for (size_t n = j; n < end; ++n)
            y[n] += xj * static_cast<double>(h[n - j]);
    }
    return y;
}

inline double MaxError(const std::vector<float>& y, const std::vector<double>& reference)
{
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        const double e = std::fabs(static_cast<double>(y[i]) - reference[i]);
        worst = std::isfinite(e) ? std::max(worst, e) : INFINITY;
    }
    return worst;
}

// Block sizes from 1 to `largest`, random, covering `total` frames.
inline std::vector<size_t> RandomBlocks(size_t total, size_t largest, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size(1, largest);
    std::vector<size_t> blocks;
    for (size_t done = 0; done < total;)
    {
        const size_t n = std::min(size(rng), total - done);
        blocks.push_back(n);
        done += n;
    }
    return blocks;
}

// Effect on, dry 0, wet 1, all settled: the output is the wet signal alone.
inline void SetWetOnly(QmNumerics::ConvolutionReverb& reverb)
{
    reverb.SetBypass(true, true);
    reverb.SetDirectMix(0.0f);
    reverb.SetReverbMix(1.0f);
}

// Runs a one-channel reverb over `x` in the given blocks; in place or into a
// separate buffer that starts NaN-filled (a block that writes nothing shows).
inline std::vector<float> RunMono(QmNumerics::ConvolutionReverb& reverb, const std::vector<float>& x,
                                  const std::vector<size_t>& blocks, bool inPlace)
{
    std::vector<float> out(x.size(), NAN);
    std::vector<float> buffer = x;
    size_t at = 0;
    for (size_t n : blocks)
    {
        if (inPlace)
        {
            reverb.Tick(n, buffer.data() + at, buffer.data() + at);
            std::copy_n(buffer.data() + at, n, out.data() + at);
        }
        else
        {
            reverb.Tick(n, x.data() + at, out.data() + at);
        }
        at += n;
    }
    return out;
}

inline std::pair<std::vector<float>, std::vector<float>> RunStereo(QmNumerics::ConvolutionReverb& reverb,
                                                                   const std::vector<float>& left,
                                                                   const std::vector<float>& right,
                                                                   const std::vector<size_t>& blocks, bool inPlace)
{
    std::vector<float> outLeft(left.size(), NAN), outRight(right.size(), NAN);
    std::vector<float> bufferLeft = left, bufferRight = right;
    size_t at = 0;
    for (size_t n : blocks)
    {
        if (inPlace)
        {
            reverb.Tick(n, bufferLeft.data() + at, bufferRight.data() + at, bufferLeft.data() + at,
                        bufferRight.data() + at);
            std::copy_n(bufferLeft.data() + at, n, outLeft.data() + at);
            std::copy_n(bufferRight.data() + at, n, outRight.data() + at);
        }
        else
        {
            reverb.Tick(n, left.data() + at, right.data() + at, outLeft.data() + at, outRight.data() + at);
        }
        at += n;
    }
    return {outLeft, outRight};
}

}  // namespace vorn::test
