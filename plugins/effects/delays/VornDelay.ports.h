// Port table of the delay: one feedback delay line with a single tap, its
// echo level and its feedback, on one channel.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::delay_ports {

using namespace vorn::portgen;

// The controls are read unclamped: the delay's own laws map every number
// (a level or feedback beyond the range is full level or the feedback cap).
inline constexpr Port kPorts[] = {
    Unclamped(ControlIn("delay", "Delay", 0.0f, 350.0f, 4000.0f, Unit::Ms)),
    Unclamped(ControlIn("level", "Echo Level", 0.0f, 50.0f, 100.0f, Unit::Percent)),
    Unclamped(ControlIn("feedback", "Feedback", 0.0f, 30.0f, 99.9f, Unit::Percent)),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
};
inline constexpr PortTable kTable{"VornDelay", "delay_plugin", kPorts};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-delay"), "Delay", PluginClass::Delay, kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::delay_ports
