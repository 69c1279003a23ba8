#include "neural/ModelText.h"

#include <cstddef>
#include <unordered_set>

namespace vorn::neural {

namespace {

// Parse events between two looks at the abandon flag: a few microseconds of work.
constexpr std::size_t kEventsPerCheck = 4096;

}  // namespace

void CheckAbandon(const NeuralAudio::ModelLoadSettings& settings)
{
    if (settings.abandon && settings.abandon())
        throw NeuralAudio::ModelLoadAbandoned();
}

nlohmann::json ParseModelText(std::istream& in, const NeuralAudio::ModelLoadSettings& settings,
                              std::vector<std::string>& metadataOrder)
{
    using Event = nlohmann::json::parse_event_t;
    metadataOrder.clear();
    std::unordered_set<std::string> seen;
    std::string topKey;
    bool inMetadata = false;
    std::size_t events = 0;
    // Depths as the parser counts them: the top-level object's keys and
    // values at 1, the keys of an object among them at 2.
    const auto watch = [&](int depth, Event event, nlohmann::json& parsed) {
        if (++events % kEventsPerCheck == 0)
            CheckAbandon(settings);
        if (event == Event::key && depth == 1)
            topKey = parsed.get<std::string>();
        else if (event == Event::key && depth == 2 && inMetadata)
        {
            std::string key = parsed.get<std::string>();
            if (seen.insert(key).second)
                metadataOrder.push_back(std::move(key));
        }
        else if (event == Event::object_start && depth == 1)
            inMetadata = topKey == "metadata";
        else if (event == Event::object_end && depth == 1)
            inMetadata = false;
        return true;
    };
    return nlohmann::json::parse(in, watch);
}

}  // namespace vorn::neural
