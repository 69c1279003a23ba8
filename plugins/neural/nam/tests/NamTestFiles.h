// Files the neural amp modeller's tests make for themselves: model files whose
// output is known exactly (a Linear model is an FIR filter), overflowing
// models, and standard output captured around a load (the load lines count loads without any hook in the plug-in).
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// A .nam Linear model of version 0.5.5 (run by the extended engine):
// y[t] = bias + sum_j taps[j] x[t - j]. `metadata` is the JSON text of the
// metadata object's members ("" for none), e.g. "\"loudness\": -18".
void WriteLinearModel(const std::filesystem::path& path, const std::vector<float>& taps,
                      std::optional<float> bias = std::nullopt, const std::string& metadata = "");

// A classic one-channel WaveNet (version 0.5.4) with every weight `weight`;
// with 1e30 its output after prewarming overflows.
void WriteTinyWaveNet(const std::filesystem::path& path, float weight);

void WriteText(const std::filesystem::path& path, const std::string& text);

// y = bias + sum_j taps[j] x[t - j], from silence, as the Linear model computes it.
std::vector<float> LinearReference(const std::vector<float>& taps, float bias, const std::vector<float>& input);

// Everything written to standard output (file descriptor 1, so the plug-in
// library's own C runtime is caught too) while the object lives.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Stops capturing (once) and returns what was written.
    std::string Text();

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
    bool done_ = false;
    std::string text_;
};

// Lines of `text` that contain " Load mode: ".
std::vector<std::string> LoadLines(const std::string& text);

}  // namespace vorn::test
