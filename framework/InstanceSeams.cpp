// The framework's seams (InstanceSeams.h): only the test-only twin has them.
#include "framework/InstanceSeams.h"

#ifdef VORN_SEAMS

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/HostExtensions.h"
#include "framework/Uris.h"
#include "framework/util/HostFeatures.h"

namespace plexa::lv2_plugin::seams {
namespace {

// Instances and their host clocks: a fixed table, so that looking a clock up
// on the audio thread neither allocates nor locks. A slot is claimed, filled,
// then published under the instance's address.
constexpr int kSlots = 512;
const Lv2Plugin* const kClaimed = reinterpret_cast<const Lv2Plugin*>(1);

struct Slot
{
    std::atomic<const Lv2Plugin*> plugin{nullptr};
    vorn::seams::Clock clock;
};
Slot gSlots[kSlots];

vorn::seams::Clock ClockFrom(const LV2_Feature* const* features)
{
    const auto* hostClock =
        static_cast<const vorn::ext::TestClock*>(vorn::FindHostFeature(features, vorn::uris::kTestClockFeature));
    if (!hostClock)
        return {};
    return vorn::seams::Clock{hostClock->handle, hostClock->now};
}

vorn::seams::Clock ClockOf(const Lv2Plugin* plugin)
{
    for (Slot& slot : gSlots)
    {
        if (slot.plugin.load(std::memory_order_acquire) == plugin)
            return slot.clock;
    }
    return {};
}

}  // namespace

InstanceScope::InstanceScope(const Lv2Plugin* plugin) : clock_(ClockOf(plugin)), scope_(&clock_) {}

InstanceScope::InstanceScope(const LV2_Feature* const* features) : clock_(ClockFrom(features)), scope_(&clock_) {}

bool InstantiationFails(const char* uri)
{
    const char* failing = std::getenv("VORN_SEAM_FAIL_INSTANTIATE");
    if (!failing || !uri || (std::strcmp(failing, "*") != 0 && std::strcmp(failing, uri) != 0))
        return false;
    std::fprintf(stdout, "Error creating plugin %s:%s\n", uri, "failure injected (VORN_SEAM_FAIL_INSTANTIATE)");
    std::fflush(stdout);
    return true;
}

void Remember(const Lv2Plugin* plugin, const LV2_Feature* const* features)
{
    const vorn::seams::Clock clock = ClockFrom(features);
    if (!plugin || !clock.now)
        return;
    for (Slot& slot : gSlots)
    {
        const Lv2Plugin* expected = nullptr;
        if (slot.plugin.compare_exchange_strong(expected, kClaimed))
        {
            slot.clock = clock;
            slot.plugin.store(plugin, std::memory_order_release);
            return;
        }
    }
    std::fputs("seam build: more live instances than the clock table holds; this one reads the system clock\n", stderr);
}

void Forget(const Lv2Plugin* plugin)
{
    for (Slot& slot : gSlots)
    {
        const Lv2Plugin* expected = plugin;
        if (slot.plugin.compare_exchange_strong(expected, nullptr))
            return;
    }
}

}  // namespace plexa::lv2_plugin::seams

#endif
