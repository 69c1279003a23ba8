// Shared helpers for the model runtime tests: the reference input, loading a
// model the way the amplifier plug-in does, and output comparison.
#pragma once

#include "neural/NeuralModel.h"
#include "testsupport/SharedFiles.h"

#include <memory>
#include <string>
#include <vector>

namespace vorn::test {

std::vector<float> ReadF32(const std::filesystem::path& path);
// The shared 2 s test signal (empty when absent).
std::vector<float> ReferenceInput();

// The plug-in's load sequence: host maximum block, size -1 during creation,
// input level 0, the requested size when the model is slimmable, a second
// prewarm.
std::unique_ptr<NeuralAudio::NeuralModel> LoadLikePlugin(const std::filesystem::path& path, int maxBlock = 64,
                                                         float size = 1.0f);

// Runs the model over `input` in consecutive blocks of `block` samples.
std::vector<float> RunBlocks(NeuralAudio::NeuralModel& model, const std::vector<float>& input, size_t block);

struct Difference
{
    double maxAbs = 0.0;
    double rms = 0.0;
    double peak = 0.0;  // of the expected signal
};
Difference Compare(const std::vector<float>& actual, const std::vector<float>& expected);

}  // namespace vorn::test
