/*
 * Adapts one network to the host's model interface, forwarding audio to it and answering queries
 * from the stored info. The load mode picks the rules: a core model is prewarmed while being built
 * and again whenever the block size is set, while any other mode ignores size and block settings
 * here and prewarms in Prewarm(). Whether the latest prewarm stayed finite is kept for the caller
 * to query.
 */
#include "neural/LoadedModel.h"

#include <cmath>

namespace vorn::neural {

float ClampSize(float size)
{
    // Tested first because NaN fails both comparisons below and would be returned unchanged.
    if (std::isnan(size))
        return 1.0f;
    return size < 0.0f ? 0.0f : (size > 1.0f ? 1.0f : size);
}

long MultiplyAddsPerSample(const NeuralAudio::NeuralModel& model)
{
    const auto* loaded = dynamic_cast<const LoadedModel*>(&model);
    return loaded ? loaded->GetNetwork().MultiplyAddsPerSample() : -1;
}

LoadedModel::LoadedModel(std::unique_ptr<Network> network, ModelInfo info,
                         const NeuralAudio::ModelLoadSettings& settings)
    : network_(std::move(network)), info_(std::move(info))
{
    if (!IsCore())
        return;
    // Extended-era models prewarm when built (in blocks of 4096), take the
    // initial size, then size themselves to the host's block (prewarming
    // again). The first Prewarm() call after that has nothing left to do.
    network_->ResetState();
    prewarmFinite_ = network_->PrewarmInBlocks(4096);
    if (network_->IsSlimmable())
    {
        size_ = ClampSize(settings.qualityScaleFactor);
        network_->SetSize(size_, 4096);
    }
    SetMaxAudioBufferSize(settings.maxAudioBufferSize);
    skipNextPrewarm_ = true;
}

bool LoadedModel::HasQualityScaling() const
{
    return IsCore() && network_->IsSlimmable();
}

float LoadedModel::GetQualityScaleFactor() const
{
    return HasQualityScaling() ? size_ : 1.0f;
}

void LoadedModel::SetQualityScaleFactor(float factor)
{
    if (!HasQualityScaling())
        return;
    // Clamped before the comparison, so asking for 1.5 while at 1.0 counts as no change and leaves
    // the network alone.
    const float s = ClampSize(factor);
    if (s == size_)
        return;
    size_ = s;
    network_->SetSize(s, maxBlock_);
}

void LoadedModel::SetMaxAudioBufferSize(int size)
{
    if (!IsCore())
        return;
    maxBlock_ = size;
    prewarmFinite_ = network_->PrewarmInBlocks(size);
}

float LoadedModel::GetRecommendedInputDBAdjustment() const
{
    return audioInputLevelDBu - info_.inputLevelDBu;
}

float LoadedModel::GetRecommendedOutputDBAdjustment() const
{
    // A loudness of -24 dB gives +6 dB, which brings the output to -18 dB.
    return -18.0f - info_.loudness;
}

std::string LoadedModel::GetMetadata(const std::string& key) const
{
    for (const auto& [k, v] : info_.metadata)
        if (k == key)
            return v;
    return {};
}

void LoadedModel::Process(const float* input, float* output, size_t numSamples)
{
    network_->Process(input, output, numSamples);
}

void LoadedModel::Prewarm()
{
    if (IsCore())
    {
        // The flag set at construction is spent by the first call; later calls prewarm again at
        // the current block size.
        if (skipNextPrewarm_)
        {
            skipNextPrewarm_ = false;
            return;
        }
        prewarmFinite_ = network_->PrewarmInBlocks(maxBlock_);
        return;
    }
    prewarmFinite_ = network_->FeedZeros(info_.internalPrewarm > 0 ? info_.internalPrewarm : network_->PrewarmLength());
}

}  // namespace vorn::neural
