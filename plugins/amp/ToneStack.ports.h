// Port table of the tone stack: bass, middle and treble knobs, the tone-stack
// model, an output gain, and the frequency-response display.
#pragma once

#include "framework/portgen/ResponseProperty.h"

namespace vorn::tone_stack_ports {

using namespace vorn::portgen;

// A block carries at most one response message (344 bytes) after the 16-byte
// sequence header; hosts get a comfortable margin above that.
inline constexpr std::uint32_t kNotifyBytes = 2048;

// The two passive stacks differ in their component values; the third is an
// active bass/treble control.
inline constexpr ScalePoint kModels[] = {
    {0.0f, "Passive I"},
    {1.0f, "Passive II"},
    {2.0f, "Baxandall"},
};

inline constexpr Property kProperties[] = {
    FrequencyResponse(),
};

inline constexpr Port kPorts[] = {
    ControlIn("bass", "Bass", 0.0f, 0.5f, 1.0f),
    ControlIn("mid", "Middle", 0.0f, 0.5f, 1.0f),
    ControlIn("treble", "Treble", 0.0f, 0.5f, 1.0f),
    Choice("model", "Model", kModels, 0.0f),
    ControlIn("gain", "Gain", -40.0f, 0.0f, 30.0f, Unit::Db),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
};
inline constexpr PortTable kTable{"ToneStack", "tone_stack_plugin", kPorts};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-tone-stack"), "Tone Stack", PluginClass::EQ, kTable, kProperties};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::tone_stack_ports
