// Model files as JSON documents. Objects are keyed by a tree, so a file of n
// members parses in O(n log n) (a member-by-member search made a file of
// 200,000 members take minutes); the metadata's member order, which the
// plug-in shows, is recorded as the file gives it. A load the caller no
// longer wants is abandoned at the next safe point.
#pragma once

#include <nlohmann/json.hpp>

#include <istream>
#include <string>
#include <vector>

#include "neural/NeuralModel.h"

namespace vorn::neural {

// The document; `metadataOrder` gets the keys of the top-level "metadata"
// object in file order (each once). Throws nlohmann::json::parse_error on bad
// text and NeuralAudio::ModelLoadAbandoned when abandoned.
nlohmann::json ParseModelText(std::istream& in, const NeuralAudio::ModelLoadSettings& settings,
                              std::vector<std::string>& metadataOrder);

// A safe point: throws NeuralAudio::ModelLoadAbandoned when the caller no longer wants the load.
void CheckAbandon(const NeuralAudio::ModelLoadSettings& settings);

}  // namespace vorn::neural
