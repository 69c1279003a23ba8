// Port table of the volume: one gain in dB on one channel.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::volume_ports {

using namespace vorn::portgen;

inline constexpr Port kPorts[] = {
    ControlIn("volume", "Volume", -60.0f, 0.0f, 30.0f, Unit::Db),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
};
inline constexpr PortTable kTable{"VornVolume", "volume_plugin", kPorts, "VornVolumeBase"};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-volume"), "Volume", PluginClass::Amplifier, kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::volume_ports
