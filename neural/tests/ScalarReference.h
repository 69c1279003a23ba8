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

// Loads `path` (.nam or Keras .json), settles it (WaveNet: its exact settle
// length; LSTM: `lstmZeros` zeros after its initial state) and runs `input`.
std::vector<float> RunReference(const std::string& path, const std::vector<float>& input, float size,
                                long lstmZeros = 4096);

}  // namespace vorn::test
