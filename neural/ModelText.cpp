/*
 * Parses a model stream into a JSON document, polling the caller's abandon callback along the way
 * and ending the parse with an exception once it returns true.
 */
#include "neural/ModelText.h"

#include <cstddef>

namespace vorn::neural {

namespace {

// Parse events between two looks at the abandon flag: microseconds of work.
constexpr std::size_t kEventsPerCheck = 4096;

}  // namespace

void CheckAbandon(const NeuralAudio::ModelLoadSettings& settings)
{
    if (settings.abandon && settings.abandon())
        throw NeuralAudio::ModelLoadAbandoned();
}

nlohmann::json ParseModelText(std::istream& in, const NeuralAudio::ModelLoadSettings& settings)
{
    if (!settings.abandon)
        return nlohmann::json::parse(in);
    std::size_t events = 0;
    const auto watch = [&](int, nlohmann::json::parse_event_t, nlohmann::json&) {
        // With a callback set, it is asked at events 4096, 8192 and so on.
        if (++events % kEventsPerCheck == 0)
            CheckAbandon(settings);
        return true;
    };
    return nlohmann::json::parse(in, watch);
}

}  // namespace vorn::neural
