// Model files as JSON documents. Objects are keyed by a tree, so a file of n
// members parses in O(n log n) (a member-by-member search made a file of
// 200,000 members take minutes). A load the caller no longer wants is
// abandoned at the next safe point, a few thousand parse events apart.
#pragma once

#include <nlohmann/json.hpp>

#include <istream>

#include "neural/NeuralModel.h"

namespace vorn::neural {

// The document. Throws nlohmann::json::parse_error on bad text and
// NeuralAudio::ModelLoadAbandoned when abandoned.
nlohmann::json ParseModelText(std::istream& in, const NeuralAudio::ModelLoadSettings& settings);

// A safe point: throws NeuralAudio::ModelLoadAbandoned when the caller no longer wants the load.
void CheckAbandon(const NeuralAudio::ModelLoadSettings& settings);

}  // namespace vorn::neural
