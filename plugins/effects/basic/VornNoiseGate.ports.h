// Port table of the noise gate: threshold, hysteresis, reduction and the three
// times, with a lamp and the gain applied as outputs.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::noise_gate_ports {

using namespace vorn::portgen;

inline constexpr Port kPorts[] = {
    ControlIn("threshold", "Threshold", -120.0f, -60.0f, 0.0f, Unit::Db),
    ControlIn("hysteresis", "Hysteresis", -30.0f, -6.0f, 0.0f, Unit::Db),
    ControlOut("gate_open", "Gate open", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    ControlIn("reduction", "Reduction", -60.0f, -60.0f, -6.0f, Unit::Db),
    ControlIn("attack", "Attack", 1.0f, 1.0f, 500.0f, Unit::Ms, kLogarithmic),
    ControlIn("hold", "Hold", 1.0f, 50.0f, 100.0f, Unit::Ms),
    ControlIn("release", "Release", 10.0f, 100.0f, 1000.0f, Unit::Ms, kLogarithmic),
    ControlOut("gain", "Gain", -60.0f, -60.0f, 0.0f, Unit::Db),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
};
inline constexpr PortTable kTable{"VornNoiseGate", "noise_gate_plugin", kPorts, "VornNoiseGateBase"};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-noise-gate"), "Noise Gate", PluginClass::Gate, kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::noise_gate_ports
