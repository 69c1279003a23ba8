// The framework's seams, compiled only into its test-only twin
// vorn_framework_seams (cmake/Vornkit.cmake), which tests, the probe bundle and
// the seam bundle build/lv2-seams link. In the shipped libraries every piece
// here is empty.
//
//   - Around every call into a plug-in instance the time functions of
//     dsp/TimeMs.h read the host's test clock (vorn::ext::TestClock), when the
//     host offered one at instantiation.
//   - VORN_SEAM_FAIL_INSTANTIATE=<plug-in URI> (or "*") makes instantiation of
//     that plug-in fail, as when it runs out of memory.
//
// Included by the framework's own sources only.
#pragma once

#include <lv2/core/lv2.h>

#ifdef VORN_SEAMS
#include "dsp/TimeMs.h"
#endif

namespace plexa::lv2_plugin {
class Lv2Plugin;
}

namespace plexa::lv2_plugin::seams {

#ifdef VORN_SEAMS

// Opens the instance's clock scope for one call into it.
class InstanceScope
{
public:
    explicit InstanceScope(const Lv2Plugin* plugin);             // an instance
    explicit InstanceScope(const LV2_Feature* const* features);  // its instantiation
    InstanceScope(const InstanceScope&) = delete;
    InstanceScope& operator=(const InstanceScope&) = delete;

private:
    vorn::seams::Clock clock_;
    vorn::seams::ClockScope scope_;
};

// True (with a message on standard output) when the environment asks for it.
bool InstantiationFails(const char* uri);
void Remember(const Lv2Plugin* plugin, const LV2_Feature* const* features);
void Forget(const Lv2Plugin* plugin);

#else

struct InstanceScope
{
    explicit InstanceScope(const Lv2Plugin*) {}
    explicit InstanceScope(const LV2_Feature* const*) {}
};
inline bool InstantiationFails(const char*)
{
    return false;
}
inline void Remember(const Lv2Plugin*, const LV2_Feature* const*) {}
inline void Forget(const Lv2Plugin*) {}

#endif

}  // namespace plexa::lv2_plugin::seams
