/*
 * Splits audio of any length into chunks of at most kMaxChunk samples for ProcessChunk. Prewarming
 * feeds zeros the same way into scratch rows. Both use row tables that InitScratchOutput must size
 * first.
 */
#include "neural/Network.h"

#include <algorithm>
#include <cmath>

namespace vorn::neural {
namespace {
const float kZeros[Network::kMaxChunk] = {};
}

void Network::Process(const float* in, float* const* out, size_t n)
{
    const int rows = OutputChannels();
    size_t done = 0;
    while (done < n)
    {
        const int T = static_cast<int>(std::min<size_t>(n - done, kMaxChunk));
        float* const* o = out;
        // The first chunk writes through the caller's own row pointers; later ones need them
        // advanced by done, so 300 samples run as 128, 128 and 44.
        if (done != 0)
        {
            for (int r = 0; r < rows; ++r)
                offsetRows_[static_cast<size_t>(r)] = out[r] + done;
            o = offsetRows_.data();
        }
        ProcessChunk(in + done, o, T);
        done += static_cast<size_t>(T);
    }
}

void Network::InitScratchOutput(int rows)
{
    scratch_.assign(static_cast<size_t>(rows) * kMaxChunk, 0.0f);
    scratchRows_.resize(static_cast<size_t>(rows));
    offsetRows_.resize(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r)
        scratchRows_[static_cast<size_t>(r)] = scratch_.data() + static_cast<size_t>(r) * kMaxChunk;
}

bool Network::FeedZeros(long count)
{
    bool finite = true;
    while (count > 0)
    {
        const int T = static_cast<int>(std::min<long>(count, kMaxChunk));
        ProcessChunk(kZeros, scratchRows_.data(), T);
        for (const float* row : scratchRows_)
            for (int t = 0; t < T; ++t)
                finite = finite && std::isfinite(row[t]);
        count -= T;
    }
    return finite;
}

bool Network::PrewarmInBlocks(int block)
{
    const long b = block < 1 ? 1 : block;
    const long p = PrewarmLength();
    // Integer division rounds up to whole blocks: p = 100 with b = 64 gives 163 / 64 * 64 = 128
    // zeros.
    return FeedZeros((p + b - 1) / b * b);
}

}  // namespace vorn::neural
