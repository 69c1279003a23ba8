// Model files the LSTM amplifier's tests write for themselves: any shape,
// weights from a seeded generator, and the fields a test wants to break.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorn::test {

struct MlFile
{
    std::string model = "SimpleRNN";
    std::string unitType = "LSTM";
    int inputs = 2;
    int hidden = 20;
    int layers = 1;  // < 0: the key is left out
    std::uint32_t seed = 7;
    float inputScale = 2.0f;  // weights drawn in [-scale, scale)
    // Called on the arrays before they are written: to cut, lengthen or poison them.
    std::function<void(std::vector<std::vector<float>>& wih, std::vector<std::vector<float>>& whh,
                       std::vector<float>& bih, std::vector<float>& bhh, std::vector<float>& lin)>
        edit;
    std::string extraModelData;  // JSON members added to model_data (with a leading comma)
    std::string extraTop;        // JSON members added at the top level (with a leading comma)
    std::string linBias = "0.05";
};

// The file's JSON text; non-finite numbers are written NaN / Infinity / -Infinity.
std::string MlFileText(const MlFile& f);
void WriteMlFile(const std::filesystem::path& path, const MlFile& f);

}  // namespace vorn::test
