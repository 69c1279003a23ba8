// Mono signals for model-run: raw little-endian float32 (.f32) or WAV
// (32-bit float or 16/24/32-bit PCM; the first channel is used).
#pragma once

#include <string>
#include <vector>

namespace vorn::neural::tools {

// Throws std::runtime_error when the file cannot be read.
std::vector<float> ReadSignal(const std::string& path, int* sampleRate = nullptr);
// Writes .wav as 32-bit float mono, anything else as raw float32.
void WriteSignal(const std::string& path, const std::vector<float>& samples, int sampleRate);

}  // namespace vorn::neural::tools
