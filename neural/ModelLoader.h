// Reading model files into networks: version routing, the nested models of
// the extended format, metadata.
#pragma once

#include "neural/NeuralModel.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace vorn::neural {

class LoadedModel;
class Network;

// A parsed .nam document; null when the internal engine has no model for it
// (an old file whose architecture only newer files may use).
std::unique_ptr<LoadedModel> LoadNam(const nlohmann::json& doc, const NeuralAudio::ModelLoadSettings& settings);
// A parsed Keras-style layer list (.json / .aidax).
std::unique_ptr<LoadedModel> LoadKeras(const nlohmann::json& doc, const NeuralAudio::ModelLoadSettings& settings);

// The network of one extended-era model object (also used for submodels and
// condition networks). depth counts nesting.
std::unique_ptr<Network> BuildCoreNetwork(const nlohmann::json& doc, int depth);

struct NamVersion
{
    int major = 0, minor = 0, patch = 0;
};
// Leading digits of each part; anything unreadable is 0.
NamVersion ParseNamVersion(const std::string& text);
bool IsExtendedEra(const NamVersion& v);

}  // namespace vorn::neural
