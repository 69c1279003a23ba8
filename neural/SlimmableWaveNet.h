// A WaveNet whose layer arrays can run narrower: every width the size control
// can select is built at load time, so changing the size on a running model
// allocates nothing.
#pragma once

#include "neural/Network.h"
#include "neural/WaveNet.h"

#include <functional>
#include <memory>
#include <vector>

namespace vorn::neural {

class SlimmableWaveNet final : public Network
{
public:
    // makeCondition builds a fresh condition network for each width (or
    // returns null when the model has none).
    SlimmableWaveNet(const WaveNetDef& full, const std::function<std::unique_ptr<Network>()>& makeCondition);

    int OutputChannels() const override { return variants_[active_]->OutputChannels(); }
    void ResetState() override { variants_[active_]->ResetState(); }
    long PrewarmLength() const override { return variants_[active_]->PrewarmLength(); }
    int ReceptiveField() const override { return variants_[active_]->ReceptiveField(); }
    long MultiplyAddsPerSample() const override;
    bool IsSlimmable() const override { return true; }
    void SetSize(float size, int prewarmBlock) override;

    // Widths per layer array of the variant a size selects.
    std::vector<int> WidthsFor(float size) const;
    std::vector<int> ActiveWidths() const { return widths_[active_]; }
    size_t VariantCount() const { return variants_.size(); }

protected:
    void ProcessChunk(const float* in, float* const* out, int T) override;

private:
    // Index into an array's allowed widths for a size.
    static int WidthIndex(float size, int count);
    size_t Find(float size) const;

    std::vector<std::vector<int>> allowed_;  // per array; one entry (full width) when not slimmable
    std::vector<std::vector<int>> widths_;   // per variant
    std::vector<std::unique_ptr<WaveNet>> variants_;
    size_t active_ = 0;
};

}  // namespace vorn::neural
