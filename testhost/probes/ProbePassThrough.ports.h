// Port table of the pass-through probe: a stereo-capable gain of exactly 1 by
// default, so its output is bit-exact to its input, with a peak output and a
// level meter of the output.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::probes::passthrough {

using namespace vorn::portgen;

inline constexpr Port kPorts[] = {
    AudioIn("in_l", "In L"),
    AudioIn("in_r", "In R", kConnectionOptional),
    AudioOut("out_l", "Out L"),
    AudioOut("out_r", "Out R", kConnectionOptional),
    ControlIn("gain", "Gain", 0.0f, 1.0f, 2.0f, Unit::Coef),
    ControlOut("peak", "Peak", 0.0f, 0.0f, 4.0f),
    VuMeter("vu", "Level"),
};
inline constexpr PortTable kTable{"ProbePassThrough", "passthrough_probe", kPorts, "ProbePassThroughBase"};
inline constexpr Plugin kPlugin{VORN_URI_BASE "/test/probe-passthrough", "Pass-through probe", PluginClass::Utility,
                                kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::probes::passthrough
