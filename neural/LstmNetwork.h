// Stacked LSTM with a linear head, as stored in .nam files (initial state in
// the file) and in Keras-style layer lists (zero initial state).
#pragma once

#include "neural/LstmCell.h"
#include "neural/Network.h"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace vorn::neural {

class WeightReader;

struct LstmLayerDef
{
    int inputs = 1;
    int hidden = 1;
    std::vector<float> w;     // 4H rows of (inputs + H), row-major, gates i, f, g, o
    std::vector<float> bias;  // 4H
    std::vector<float> h0, c0;
};

struct LstmDef
{
    std::vector<LstmLayerDef> layers;
    int outputs = 1;
    std::vector<float> head;  // [outputs][H]
    std::vector<float> headBias;
};

// .nam "LSTM" config; consumes its weights from reader.
LstmDef ParseNamLstm(const nlohmann::json& config, WeightReader& reader);
// Keras-style "layers" list: LSTM layers then one dense layer.
LstmDef ParseKerasLstm(const nlohmann::json& layers);

class LstmNetwork final : public Network
{
public:
    // prewarmLength: zeros one core-engine prewarm feeds.
    LstmNetwork(const LstmDef& def, long prewarmLength);

    int OutputChannels() const override { return outputs_; }
    void ResetState() override;
    long PrewarmLength() const override { return prewarmLength_; }
    long MultiplyAddsPerSample() const override;

protected:
    void ProcessChunk(const float* in, float* const* out, int T) override;

private:
    std::vector<LstmCell<FastLstmMaths>> cells_;
    std::vector<LstmLayerDef> initial_;
    int outputs_ = 1;
    int hidden_ = 1;
    std::vector<float> headBias_;
    int paddedHidden_ = 1;
    std::vector<float> paddedHead_;  // [outputs][paddedHidden_], zero past hidden_
    long prewarmLength_ = 1;
};

}  // namespace vorn::neural
