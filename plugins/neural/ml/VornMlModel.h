// The LSTM amplifier's own model files and the models built from them: a JSON
// file with the architecture ("model_data") and the weights ("state_dict") of
// one LSTM layer of 20 or 40 units with one to three inputs (the sample, the
// gain, a further parameter), followed by a dense layer with one output.
//
// Models are read and built off the audio thread (worker, activation); the
// audio thread only calls Process. Gate blocks in the file are in the order
// input, forget, cell, output; the layers take them in that order.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "framework/json/json_map.h"
#include "neural/RTNeural.h"

namespace vorn {

struct ModelData
{
    std::string model;
    std::uint64_t input_size = 0;
    std::uint64_t skip = 0;         // read, no effect
    std::uint64_t output_size = 0;  // read, no effect
    std::string unit_type;
    std::uint64_t hidden_size = 0;
    bool bias_fl = false;  // read, no effect
    std::uint64_t num_layers = 999;

    static marlune::json_map::storage_type<ModelData> jmap;
};

struct StateDict
{
    std::vector<std::vector<float>> rec_weight_ih_l0;  // 4H rows of N
    std::vector<std::vector<float>> rec_weight_hh_l0;  // 4H rows of H
    std::vector<float> rec_bias_ih_l0;                 // 4H
    std::vector<float> rec_bias_hh_l0;                 // 4H
    std::vector<std::vector<float>> lin_weight;        // row 0: H
    std::vector<float> lin_bias;                       // element 0

    static marlune::json_map::storage_type<StateDict> jmap;
};

struct NeuralModel
{
    ModelData model_data;
    StateDict state_dict;

    static marlune::json_map::storage_type<NeuralModel> jmap;

    // [worker] Reads the file into this record. Throws std::logic_error when
    // the path is not a regular file that can be read (a FIFO or a folder is
    // refused without opening it for reading, so nothing blocks), and the JSON
    // reader's marlune::JsonException on malformed text.
    void Load(const std::string& path);
};

class MLException : public std::exception
{
public:
    explicit MLException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Rows become columns: result[k][j] = m[j][k] (m's rows all as long as its first).
std::vector<std::vector<float>> Transpose(const std::vector<std::vector<float>>& m);

class VornMlModel
{
public:
    virtual ~VornMlModel() = default;
    // [audio] Clears the recurrent state.
    virtual void Reset() = 0;
    // [any] output[i] = Process(input[i], gain, param) for each of n samples.
    virtual void Process(int n, const float* input, float* output, float gain, float param) = 0;
    // [audio] One sample through the network.
    virtual float Process(float input, float gain, float param) = 0;
    // Whether the model takes the gain as an input.
    virtual bool IsGainEnabled() const = 0;

    // [worker] Reads, checks and builds the model at `path`; the caller owns it.
    // Throws (std::logic_error, marlune::JsonException, MLException) on failure.
    static VornMlModel* Load(const std::string& path);
    // [worker] The same from a record already read.
    static VornMlModel* Create(const NeuralModel& file);
};

template <int N, int H>
class MlModelInstance final : public VornMlModel
{
    static_assert(N >= 1 && N <= 3, "one to three inputs");

public:
    // Throws MLException "Invalid model." when an array has the wrong shape and
    // "Invalid model. Weights are not finite." when a weight is NaN or infinite.
    explicit MlModelInstance(const NeuralModel& file);

    void Reset() override { lstm_.reset(); }
    void Process(int n, const float* input, float* output, float gain, float param) override
    {
        for (int i = 0; i < n; ++i)
            output[i] = Process(input[i], gain, param);
    }
    float Process(float input, float gain, float param) override
    {
        inputs_[0] = input;
        inputs_[1] = gain;
        inputs_[2] = param;
        lstm_.forward(inputs_);
        dense_.forward(lstm_.outs);
        return dense_.outs[0];
    }
    bool IsGainEnabled() const override { return N >= 2; }

private:
    RTNeural::LSTMLayerT<float, N, H, RTNeural::SampleRateCorrectionMode::None, RTNeural::DefaultMathsProvider> lstm_;
    RTNeural::DenseT<float, H, 1> dense_;
    alignas(16) float inputs_[3] = {};
};

extern template class MlModelInstance<1, 20>;
extern template class MlModelInstance<2, 20>;
extern template class MlModelInstance<3, 20>;
extern template class MlModelInstance<1, 40>;
extern template class MlModelInstance<2, 40>;
extern template class MlModelInstance<3, 40>;

}  // namespace vorn
