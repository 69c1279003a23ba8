/*
 * Runs one of several networks at a time and forwards each chunk to it: the constructor starts on
 * the last one, and a size change that picks another resets and prewarms it before it is used.
 */
#include "neural/SlimmableContainer.h"

#include <stdexcept>

namespace vorn::neural {

SlimmableContainer::SlimmableContainer(std::vector<std::unique_ptr<Network>> submodels, std::vector<float> maxValues)
    : submodels_(std::move(submodels)), maxValues_(std::move(maxValues))
{
    if (submodels_.empty() || submodels_.size() != maxValues_.size())
        throw std::runtime_error("SlimmableContainer: no submodels");
    for (size_t i = 1; i < submodels_.size(); ++i)
        if (submodels_[i]->OutputChannels() != submodels_[0]->OutputChannels())
            throw std::runtime_error("SlimmableContainer: submodels differ in output count");
    active_ = submodels_.size() - 1;
    InitScratchOutput(OutputChannels());
}

size_t SlimmableContainer::IndexFor(float size) const
{
    // Bounds are exclusive: with bounds 0.5 and 1.0, size 0.5 gives index 1, and 1.0 or more falls
    // through to the last submodel.
    for (size_t i = 0; i < maxValues_.size(); ++i)
        if (size < maxValues_[i])
            return i;
    return maxValues_.size() - 1;
}

void SlimmableContainer::SetSize(float size, int prewarmBlock)
{
    const size_t i = IndexFor(size);
    if (i == active_)
        return;
    active_ = i;
    // An inactive submodel receives no chunks, so its state is stale.
    submodels_[i]->ResetState();
    submodels_[i]->PrewarmInBlocks(prewarmBlock);
}

void SlimmableContainer::ProcessChunk(const float* in, float* const* out, int T)
{
    submodels_[active_]->Process(in, out, static_cast<size_t>(T));
}

}  // namespace vorn::neural
