// Several sizes of one model in one file: the size control runs the first
// submodel whose max_value exceeds it (the last one otherwise).
#pragma once

#include "neural/Network.h"

#include <memory>
#include <vector>

namespace vorn::neural {

class SlimmableContainer final : public Network
{
public:
    // maxValues strictly ascending, the last >= 1; submodels share one output count.
    SlimmableContainer(std::vector<std::unique_ptr<Network>> submodels, std::vector<float> maxValues);

    int OutputChannels() const override { return submodels_[active_]->OutputChannels(); }
    void ResetState() override { submodels_[active_]->ResetState(); }
    long PrewarmLength() const override { return submodels_[active_]->PrewarmLength(); }
    int ReceptiveField() const override { return submodels_[active_]->ReceptiveField(); }
    long MultiplyAddsPerSample() const override { return submodels_[active_]->MultiplyAddsPerSample(); }
    bool IsSlimmable() const override { return true; }
    void SetSize(float size, int prewarmBlock) override;

    size_t ActiveIndex() const { return active_; }
    size_t IndexFor(float size) const;

protected:
    void ProcessChunk(const float* in, float* const* out, int T) override;

private:
    std::vector<std::unique_ptr<Network>> submodels_;
    std::vector<float> maxValues_;
    size_t active_ = 0;
};

}  // namespace vorn::neural
