// Port table of the graphic equaliser: seven octave bands from 100 Hz to 6.4
// kHz (the last reaching up to 20 kHz) and an output level, on one channel.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::graphiceq_ports {

using namespace vorn::portgen;

inline constexpr int kBands = 7;

inline constexpr Port kPorts[] = {
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    ControlIn("band_1", "100 Hz", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("band_2", "200 Hz", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("band_3", "400 Hz", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("band_4", "800 Hz", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("band_5", "1.6 kHz", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("band_6", "3.2 kHz", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("band_7", "6.4 kHz", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("level", "Level", -30.0f, 0.0f, 30.0f, Unit::Db),
};
inline constexpr PortTable kTable{"VornGraphicEq", "graphiceq_plugin", kPorts, "VornGraphicEqBase"};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-graphiceq"), "Graphic EQ", PluginClass::MultiEQ, kTable};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::graphiceq_ports
