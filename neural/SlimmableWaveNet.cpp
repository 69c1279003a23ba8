/*
 * Holds one complete WaveNet for each distinct combination of array widths and forwards audio to
 * the active one. The constructor finds the sizes at which a combination changes and builds a
 * sliced network for each. SetSize then only looks up a combination, and resets and prewarms the
 * network when it differs from the active one.
 */
#include "neural/SlimmableWaveNet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vorn::neural {

// Splits 0 to 1 into count equal steps: with 4 widths, size 0.5 gives index 2, and size 1 gives 4,
// which is clamped to 3. Negative sizes give index 0.
int SlimmableWaveNet::WidthIndex(float size, int count)
{
    const float s = size < 0.0f ? 0.0f : size;
    const int i = static_cast<int>(std::floor(s * static_cast<float>(count)));
    return std::min(i, count - 1);
}

std::vector<int> SlimmableWaveNet::WidthsFor(float size) const
{
    std::vector<int> w;
    for (const auto& a : allowed_)
        w.push_back(a[static_cast<size_t>(WidthIndex(size, static_cast<int>(a.size())))]);
    return w;
}

SlimmableWaveNet::SlimmableWaveNet(const WaveNetDef& full,
                                   const std::function<std::unique_ptr<Network>()>& makeCondition)
{
    for (const auto& a : full.arrays)
        allowed_.push_back(a.slimChannels.empty() ? std::vector<int>{a.channels} : a.slimChannels);

    // The selection only changes where some array's index steps up; find the
    // smallest size at which each step happens (a search over float bit
    // patterns, which order like the values for sizes >= 0).
    std::vector<float> probes = {0.0f, 1.0f};
    for (const auto& a : allowed_)
    {
        const int n = static_cast<int>(a.size());
        for (int k = 1; k < n; ++k)
        {
            std::uint32_t lo = 0, hi;
            const float one = 1.0f;
            std::memcpy(&hi, &one, sizeof hi);
            // The size held in hi always reaches index k: it starts at 1.0, which gives n - 1. The
            // loop ends with lo on the smallest such size.
            while (lo < hi)
            {
                const std::uint32_t mid = lo + (hi - lo) / 2;
                float s;
                std::memcpy(&s, &mid, sizeof s);
                if (WidthIndex(s, n) >= k)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            float s;
            std::memcpy(&s, &lo, sizeof s);
            probes.push_back(s);
        }
    }
    std::sort(probes.begin(), probes.end());
    for (float s : probes)
    {
        // Between neighbouring probes no index changes, so the probes cover every combination.
        // Arrays that step together yield repeats, which are skipped to avoid building a network
        // twice.
        std::vector<int> w = WidthsFor(s);
        if (std::find(widths_.begin(), widths_.end(), w) != widths_.end())
            continue;
        widths_.push_back(w);
        variants_.push_back(std::make_unique<WaveNet>(SliceWaveNet(full, w), makeCondition()));
    }
    // 1.0 is itself a probe, so this finds the variant using the last allowed width of every
    // array.
    active_ = Find(1.0f);
    InitScratchOutput(OutputChannels());
}

size_t SlimmableWaveNet::Find(float size) const
{
    // Compared in place: this runs when the size changes on a running model.
    for (size_t i = 0; i < widths_.size(); ++i)
    {
        bool same = true;
        for (size_t a = 0; a < allowed_.size() && same; ++a)
            same = widths_[i][a] ==
                   allowed_[a][static_cast<size_t>(WidthIndex(size, static_cast<int>(allowed_[a].size())))];
        if (same)
            return i;
    }
    return widths_.size() - 1;
}

long SlimmableWaveNet::MultiplyAddsPerSample() const
{
    return variants_[active_]->MultiplyAddsPerSample();
}

void SlimmableWaveNet::SetSize(float size, int prewarmBlock)
{
    const size_t i = Find(size);
    if (i == active_)
        return;
    active_ = i;
    // This variant's histories date from when it last ran, so they are cleared before prewarming.
    variants_[i]->ResetState();
    variants_[i]->PrewarmInBlocks(prewarmBlock);
}

void SlimmableWaveNet::ProcessChunk(const float* in, float* const* out, int T)
{
    variants_[active_]->Process(in, out, static_cast<size_t>(T));
}

}  // namespace vorn::neural
