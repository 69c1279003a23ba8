// Bounds on what a model file may ask for. They sit far above every real
// model and keep a hostile or corrupted file from exhausting memory before
// its weight count is checked.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorn::neural {

constexpr int kMaxDim = 8192;  // channels, bottleneck, head and condition rows
constexpr int kMaxKernel = 4096;
constexpr int kMaxDilation = 1 << 16;
constexpr int kMaxLayers = 4096;  // per layer array
constexpr int kMaxArrays = 64;
constexpr int kMaxLayerHistory = 1 << 18;                         // samples one layer looks back
constexpr std::int64_t kMaxStateFloats = std::int64_t{1} << 26;   // signal history of one WaveNet
constexpr std::int64_t kMaxWeightFloats = std::int64_t{1} << 26;  // dense weights of one model
constexpr int kMaxNesting = 8;                                    // containers and condition networks inside each other
constexpr int kMaxLstmHidden = 2048;
constexpr int kMaxLstmLayers = 64;

// Running total of the dense weight memory one model allocates.
struct Budget
{
    std::int64_t used = 0;
    void Charge(std::int64_t floats)
    {
        used += floats;
        if (floats < 0 || used > kMaxWeightFloats)
            throw std::runtime_error("Model is too large: its weights would need more than " +
                                     std::to_string(kMaxWeightFloats / (1 << 18)) + " MB");
    }
};

}  // namespace vorn::neural
