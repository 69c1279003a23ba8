// Port table of the phaser: LFO rate and depth on one channel.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::phaser_ports {

using namespace vorn::portgen;

inline constexpr Port kPorts[] = {
    ControlIn("rate", "Rate", 0.1f, 0.5f, 6.0f, Unit::Hz, kLogarithmic),
    ControlIn("depth", "Depth", 0.0f, 0.5f, 1.0f),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
};
inline constexpr PortTable kTable{"VornPhaser", "phaser_plugin", kPorts, "VornPhaserBase"};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-phaser"), "Phaser", PluginClass::Phaser, kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::phaser_ports
