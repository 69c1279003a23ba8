// Port tables of the three-band equaliser: bass, mid and treble knobs from 0
// to 10 (5 is flat), an output level, audio, and the atom ports that carry the
// frequency response to the user interface. The stereo URI has 10 ports; the
// mono URI the first 8 (no right input or output).
#pragma once

#include "framework/portgen/ResponseProperty.h"

namespace vorn::three_band_eq_ports {

using namespace vorn::portgen;

// A block carries at most one curve after the sequence header.
inline constexpr std::uint32_t kNotifyBytes = ResponseNotifyBytes();
inline constexpr auto& kProperties = kResponseProperties;

inline constexpr Port kPorts[] = {
    ControlIn("bass", "Bass", 0.0f, 5.0f, 10.0f),
    ControlIn("mid", "Middle", 0.0f, 5.0f, 10.0f),
    ControlIn("treble", "Treble", 0.0f, 5.0f, 10.0f),
    ControlIn("level", "Level", -40.0f, 0.0f, 30.0f, Unit::Db),
    AudioIn("in_l", "In L"),
    AudioOut("out_l", "Out L"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
    AudioIn("in_r", "In R"),
    AudioOut("out_r", "Out R"),
};
inline constexpr int kMonoPortCount = 8;

inline constexpr PortTable kTable{"Vorn3BandEqStereo", "three_band_eq_plugin", kPorts};
inline constexpr PortTable kMonoTable{"Vorn3BandEq", "three_band_eq_plugin", FirstPorts(kPorts, kMonoPortCount)};

inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-three-band-eq-stereo"), "Three-Band EQ Stereo", PluginClass::EQ,
                                kTable, kProperties};
inline constexpr Plugin kMono{VORN_PLUGIN_URI("vorn-three-band-eq"), "Three-Band EQ", PluginClass::EQ, kMonoTable,
                              kProperties};

VORN_PORTGEN_EXPORT(kMono, kPlugin)

}  // namespace vorn::three_band_eq_ports
