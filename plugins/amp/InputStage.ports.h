// Port table of the input stage: trim, noise gate, low cut, shelf and high cut,
// with an output level meter, a gate lamp and the frequency-response display.
#pragma once

#include "framework/portgen/ResponseProperty.h"

namespace vorn::input_stage_ports {

using namespace vorn::portgen;

// A block carries at most one response message (344 bytes) after the 16-byte
// sequence header; hosts get a comfortable margin above that.
inline constexpr std::uint32_t kNotifyBytes = 2048;

inline constexpr Property kProperties[] = {
    FrequencyResponse(),
};

inline constexpr Port kPorts[] = {
    ControlIn("trim", "Trim", -60.0f, 0.0f, 30.0f, Unit::Db),
    ControlOut("level", "Level", -35.0f, -35.0f, 10.0f, Unit::Db),
    ControlIn("gate_threshold", "Gate threshold", -80.0f, -80.0f, -20.0f, Unit::Db, 0, {}),
    ControlOut("gate", "Gate", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    ControlIn("low_cut", "Low cut", 30.0f, 30.0f, 300.0f, Unit::Hz, kLogarithmic),
    ControlIn("shelf_level", "Shelf level", 0.0f, 0.0f, 25.0f, Unit::Db),
    ControlIn("shelf_frequency", "Shelf frequency", 1000.0f, 4000.0f, 13000.0f, Unit::Hz, kLogarithmic),
    ControlIn("high_cut", "High cut", 2000.0f, 13000.0f, 13000.0f, Unit::Hz, kLogarithmic),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
};
inline constexpr PortTable kTable{"InputStage", "input_stage_plugin", kPorts};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-input_stage"), "Input Stage", PluginClass::Amplifier, kTable,
                                kProperties};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::input_stage_ports
