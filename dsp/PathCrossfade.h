// A control that redesigns a filter (or switches a circuit) moves without a
// step: the path as it was keeps running beside the path with its new settings,
// and the output crossfades from one to the other over about 10 ms (Crossfade's
// raised cosine). `Path` is any value type whose copy allocates nothing once the
// copy has been made the first time (filters, tone stacks, small chains).
// Audio thread only after Prepare; allocates nothing afterwards.
#pragma once

#include <cstdint>

#include "dsp/Crossfade.h"

namespace vorn {

template <class Path>
class PathCrossfade
{
public:
    // [instantiation] The fade length for `rate`, and a first copy of `path`
    // so that later copies reuse its storage.
    void Prepare(double rate, const Path& path)
    {
        fade_.SetSampleRate(rate);
        old_ = path;
    }

    // [audio] Called just before `path` takes its new settings: the path as it
    // is goes on as the old one, and the fade starts. A change during a fade
    // starts from the new path as it is (the step left is the small rest of
    // the fade under way).
    void Begin(const Path& path)
    {
        old_ = path;
        fade_.Start();
    }

    // [audio] No fade (activation, a block silenced after bad input).
    void Finish() { fade_.Finish(); }

    bool Active() const { return fade_.Active(); }
    Path& Old() { return old_; }

    // Samples left in the fade.
    std::uint32_t Remaining() const { return fade_.Remaining(); }
    // The weight of the new path `ahead` samples from now (0 < w <= 1 during
    // a fade): channels run one after the other each read the same weights,
    // and the owner then calls Advance with the block's length.
    double Weight(std::uint32_t ahead = 0) const { return fade_.NewWeightAhead(ahead); }
    // [audio] Moves the fade on.
    void Advance(std::uint32_t samples = 1) { fade_.Advance(samples); }

    // [audio] One sample of a single channel: mixes and advances.
    double Mix(double oldPath, double newPath) { return fade_.Mix(oldPath, newPath); }

private:
    Crossfade fade_;
    Path old_{};
};

}  // namespace vorn
