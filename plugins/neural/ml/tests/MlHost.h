// Helpers of the LSTM amplifier's tests in the test host: instances with
// neutral settings, a model chosen by saved state, the tones in the bundle,
// copies of the bundle with another model list, and the offline chain the
// plug-in must match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/neural/ml/VornML.ports.h"
#include "testhost/kit/Kit.h"

namespace vorn::test {

inline constexpr const char* kMlUri = ml_ports::kPlugin.uri;
inline constexpr std::uint32_t kFade = 9600;  // the swap fades at 48 kHz

host::InstanceOptions MlOptions(host::WorkerMode mode = host::WorkerMode::Threaded);

// The bundled tone files in the bundle folder `bundle`.
std::filesystem::path Tone(const std::string& bundle, const std::string& file);
std::filesystem::path Tone(const std::string& file);

// Before activation: the state a newer session saves, naming `path` (version 1).
void RestoreModel(host::PluginInstance& p, const std::string& path);

// Sends #modelFile and runs empty blocks until the worker is done and the fades are over.
void ChooseModel(host::PluginInstance& p, const std::string& path);

// The #modelFile paths echoed so far, in order.
std::vector<std::string> EchoedPaths(const host::PluginInstance& p);

// The error lines logged (cleared by the caller).
std::vector<std::string> Errors(host::Host& h);

// The offline chain: the model after the plug-in's warm-up, gain `gain`,
// parameter 0, then the 30 Hz high-pass.
std::vector<float> OfflineChain(const std::string& modelPath, const std::vector<float>& input, float gain);

// A copy of the shipped bundle whose models/tones/model.index holds `index`
// (not written when `index` is null: no index at all).
class BundleCopy
{
public:
    explicit BundleCopy(const char* index);
    ~BundleCopy();
    const std::string& Folder() const { return folder_; }
    host::Host& Host() { return *host_; }

private:
    std::string root_;
    std::string folder_;
    std::unique_ptr<host::Host> host_;
};

}  // namespace vorn::test
