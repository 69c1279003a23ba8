// Port table of the mix: two mono inputs, each with a trim, a pan and a
// polarity switch, summed into a stereo output.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::mix_ports {

using namespace vorn::portgen;

// Polarity: 1 keeps the input's polarity, 0 inverts it.
inline constexpr ScalePoint kPolarity[] = {{0.0f, "Inverted"}, {1.0f, "Normal"}};

inline constexpr Port kPorts[] = {
    ControlIn("trim_1", "Trim 1", -60.0f, 0.0f, 30.0f, Unit::Db),
    ControlIn("pan_1", "Pan 1", -1.0f, 0.0f, 1.0f),
    ControlIn("trim_2", "Trim 2", -60.0f, 0.0f, 30.0f, Unit::Db),
    ControlIn("pan_2", "Pan 2", -1.0f, 0.0f, 1.0f),
    As(ControlIn("polarity_1", "Polarity 1", 0.0f, 1.0f, 1.0f, Unit::None, kToggled, kPolarity), Member::Ranged),
    As(ControlIn("polarity_2", "Polarity 2", 0.0f, 1.0f, 1.0f, Unit::None, kToggled, kPolarity), Member::Ranged),
    AudioIn("in_1", "In 1"),
    AudioIn("in_2", "In 2"),
    AudioOut("out_l", "Out L"),
    AudioOut("out_r", "Out R"),
};
inline constexpr PortTable kTable{"VornMix", "mix_plugin", kPorts, "VornMixBase"};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-mix"), "Mix", PluginClass::Mixer, kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::mix_ports
