// Port table of the cabinet simulator: low cut, shelf, high cut, comb filter
// and output level, with the frequency-response display.
#pragma once

#include "framework/portgen/ResponseProperty.h"

namespace vorn::cab_sim_ports {

using namespace vorn::portgen;

// The response display: 236 magnitudes after the four header values.
inline constexpr std::uint32_t kResponsePoints = 236;

// A block carries at most one response message (1032 bytes) after the 16-byte
// sequence header; hosts get a margin above that.
inline constexpr std::uint32_t kNotifyBytes = 2048;

inline constexpr Property kProperties[] = {
    FrequencyResponse(kResponsePoints),
};

inline constexpr Port kPorts[] = {
    ControlIn("low_cut", "Low cut", 30.0f, 30.0f, 300.0f, Unit::Hz, kLogarithmic),
    ControlIn("shelf_cut", "Shelf cut", 0.0f, 0.0f, 25.0f, Unit::Db),
    ControlIn("shelf_frequency", "Shelf frequency", 1000.0f, 4000.0f, 8000.0f, Unit::Hz, kLogarithmic),
    ControlIn("high_cut", "High cut", 2000.0f, 13000.0f, 13000.0f, Unit::Hz, kLogarithmic),
    ControlIn("comb_depth", "Comb depth", 0.0f, 0.0f, 1.0f),
    ControlIn("comb_frequency", "Comb frequency", 1000.0f, 1000.0f, 10000.0f, Unit::Hz, kLogarithmic),
    ControlIn("level", "Level", -60.0f, 0.0f, 30.0f, Unit::Db),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
};
inline constexpr PortTable kTable{"CabSim", "cab_sim_plugin", kPorts};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-cab-sim"), "Cabinet Simulator", PluginClass::Simulator, kTable,
                                kProperties};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::cab_sim_ports
