// Port table of the chorus: rate, depth and mix, one input, a left output and
// a right output that is used when the host connects it.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::chorus_ports {

using namespace vorn::portgen;

// Every control is clamped to its range (a mix beyond it would boost the
// output far past full scale). At mix 1 the outputs are the pedal's
// own half-dry sum and difference.
inline constexpr Port kPorts[] = {
    ControlIn("rate", "Rate", 0.0f, 0.3f, 1.0f),
    ControlIn("depth", "Depth", 0.0f, 0.5f, 1.0f),
    ControlIn("mix", "Mix", 0.0f, 1.0f, 1.0f),
    AudioIn("in", "In"),
    AudioOut("out_l", "Out L"),
    AudioOut("out_r", "Out R", kConnectionOptional),
};
inline constexpr PortTable kTable{"VornChorus", "chorus_plugin", kPorts};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-chorus"), "Chorus", PluginClass::Chorus, kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::chorus_ports
