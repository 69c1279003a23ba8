// A plain, sample-by-sample implementation of the model file formats, written
// for the tests straight from the format description and independent of the
// library's block engine: its own JSON walk, its own weight reading, no
// vectorisation, no block processing. The library must agree with it.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vorn::test {

// One model object (.nam) or Keras layer list, run one sample at a time.
class RefModel
{
public:
    virtual ~RefModel() = default;
    // Output rows for one input sample.
    virtual std::vector<float> Step(float x) = 0;
    // Zeros that bring the model to its settled state (WaveNets: exact).
    virtual long SettleLength() const = 0;
    virtual void SetSize(float /*size*/) {}
};

// .nam model object; `size` chooses the submodel / width of slimmable models.
std::unique_ptr<RefModel> MakeRefNam(const nlohmann::json& doc, float size);
std::unique_ptr<RefModel> MakeRefKeras(const nlohmann::json& doc);

float RefFastTanh(float x);
// An activation as a model file names it (a name or {"type": ...}), at x for
// channel `channel`.
float RefActivation(const nlohmann::json& spec, float x, int channel);

// Loads `path` (.nam or Keras .json), settles it (WaveNet: its exact settle
// length; LSTM: `lstmZeros` zeros after its initial state) and runs `input`.
std::vector<float> RunReference(const std::string& path, const std::vector<float>& input, float size,
                                long lstmZeros = 4096);

// The LSTM amplifier's own file (model_data / state_dict): one LSTM layer with
// inputs (sample, gain, parameter) cut to input_size, then one dense output,
// in double precision with the exact logistic and tanh, from zero state.
class RefLstmJson
{
public:
    explicit RefLstmJson(const nlohmann::json& doc);
    static RefLstmJson FromFile(const std::string& path);

    double Step(float x, float gain, float param);
    int Inputs() const { return n_; }
    int Hidden() const { return h_; }

private:
    int n_ = 0;
    int h_ = 0;
    std::vector<std::vector<double>> wih_, whh_;  // [4H][N], [4H][H]; gates i, f, g, o
    std::vector<double> bias_;                    // bias_ih + bias_hh, summed in float as the format says
    std::vector<double> lin_;
    double linBias_ = 0.0;
    std::vector<double> h_state_, c_state_;
};

// The amplifier's warm-up (`warmZeros` zeros with gain and parameter 0.5), then
// `input` with the given gain and parameter.
std::vector<double> RunLstmJsonReference(const std::string& path, const std::vector<float>& input, float gain,
                                         float param, long warmZeros = 11072);

}  // namespace vorn::test
