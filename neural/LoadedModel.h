// The NeuralAudio::NeuralModel the loader returns: one Network plus what the
// file says about it, and the engine-specific prewarm and size rules.
#pragma once

#include "neural/Network.h"
#include "neural/NeuralModel.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorn::neural {

struct ModelInfo
{
    NeuralAudio::EModelLoadMode mode = NeuralAudio::Internal;
    bool isStatic = false;
    int receptiveField = -1;  // as reported
    float sampleRate = 48000.0f;
    std::string version;
    std::vector<std::pair<std::string, std::string>> metadata;  // key, text (key order, each key once)
    float loudness = -18.0f;                                    // dB
    float inputLevelDBu = 12.0f;
    // Zero samples one internal-engine prewarm feeds (0: the network's own length).
    long internalPrewarm = 0;
};

class LoadedModel final : public NeuralAudio::NeuralModel
{
public:
    LoadedModel(std::unique_ptr<Network> network, ModelInfo info, const NeuralAudio::ModelLoadSettings& settings);

    NeuralAudio::EModelLoadMode GetLoadMode() const override { return info_.mode; }
    bool IsStatic() const override { return info_.isStatic; }
    bool HasQualityScaling() const override;
    float GetQualityScaleFactor() const override;
    void SetQualityScaleFactor(float factor) override;
    void SetMaxAudioBufferSize(int size) override;
    float GetRecommendedInputDBAdjustment() const override;
    float GetRecommendedOutputDBAdjustment() const override;
    float GetSampleRate() const override { return info_.sampleRate; }
    int GetReceptiveFieldSize() const override { return info_.receptiveField; }
    std::string GetModelVersion() const override { return info_.version; }
    std::string GetMetadata(const std::string& key) const override;
    void Process(const float* input, float* output, size_t numSamples) override;
    void Prewarm() override;

    Network& GetNetwork() { return *network_; }
    const Network& GetNetwork() const { return *network_; }
    // Whether every output sample of the latest prewarm was finite (a model
    // whose numbers overflow on silence is refused at load).
    bool PrewarmOutputFinite() const { return prewarmFinite_; }

private:
    bool IsCore() const { return info_.mode == NeuralAudio::NAMCore; }

    std::unique_ptr<Network> network_;
    ModelInfo info_;
    int maxBlock_ = 128;
    float size_ = 1.0f;
    bool skipNextPrewarm_ = false;
    bool prewarmFinite_ = true;
};

// Multiply-adds per sample of a model this library loaded, at the size it
// runs now (Network::MultiplyAddsPerSample); -1 for any other model.
long MultiplyAddsPerSample(const NeuralAudio::NeuralModel& model);

// Sizes outside [0, 1] are clamped; NaN means the full model.
float ClampSize(float size);

}  // namespace vorn::neural
