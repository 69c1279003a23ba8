// Port table of the reverb: the effect switch, the dry/wet mix, the room size,
// the damping and the tails switch, on two channels.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::freeverb_ports {

using namespace vorn::portgen;

// Mix, room size and damping are fractions of 0 to 1: the reverb core's
// formulas hold only there (a room size above about 1.07 would make the combs
// grow without bound).
inline constexpr Port kPorts[] = {
    As(Toggle("enable", "Enable", true), Member::Ranged),
    ControlIn("mix", "Dry/Wet", 0.0f, 0.25f, 1.0f),
    ControlIn("room_size", "Room Size", 0.0f, 0.5f, 1.0f),
    ControlIn("damping", "Damping", 0.0f, 0.5f, 1.0f),
    As(Toggle("tails", "Tails", true), Member::Ranged),
    AudioIn("in_l", "In L"),
    AudioIn("in_r", "In R"),
    AudioOut("out_l", "Out L"),
    AudioOut("out_r", "Out R"),
};
inline constexpr PortTable kTable{"VornFreeverb", "freeverb_plugin", kPorts};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-freeverb"), "Reverb", PluginClass::Reverb, kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::freeverb_ports
