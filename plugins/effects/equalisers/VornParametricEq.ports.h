// Port tables of the parametric equaliser: low cut, high cut, low and high
// shelves, two peaking bands and the output level, audio, and the atom ports
// that carry the response curve to the user interface. The stereo URI has 19
// ports; the mono URI the first 17 (no right channel).
#pragma once

#include "framework/portgen/ResponseProperty.h"

namespace vorn::parametric_eq_ports {

using namespace vorn::portgen;

// A block carries at most one curve after the sequence header.
inline constexpr std::uint32_t kNotifyBytes = ResponseNotifyBytes();
inline constexpr auto& kProperties = kResponseProperties;

// The low cut is off at the bottom of its range, the high cut at the top.
inline constexpr Port kPorts[] = {
    ControlIn("low_cut", "Low Cut", 20.0f, 20.0f, 350.0f, Unit::Hz, kLogarithmic),
    ControlIn("high_cut", "High Cut", 1.0f, 21.0f, 21.0f, Unit::KHz, kLogarithmic),
    ControlIn("low_shelf_gain", "Low Shelf Gain", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("low_shelf_freq", "Low Shelf Frequency", 30.0f, 120.0f, 450.0f, Unit::Hz, kLogarithmic),
    ControlIn("band1_gain", "Band 1 Gain", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("band1_freq", "Band 1 Frequency", 129.0f, 500.0f, 2500.0f, Unit::Hz, kLogarithmic),
    ControlIn("band1_q", "Band 1 Q", 0.5f, 1.0f, 3.0f, Unit::None, kLogarithmic),
    ControlIn("band2_gain", "Band 2 Gain", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("band2_freq", "Band 2 Frequency", 0.6f, 2.0f, 7.5f, Unit::KHz, kLogarithmic),
    ControlIn("band2_q", "Band 2 Q", 0.5f, 1.0f, 3.0f, Unit::None, kLogarithmic),
    ControlIn("high_shelf_gain", "High Shelf Gain", -15.0f, 0.0f, 15.0f, Unit::Db),
    ControlIn("high_shelf_freq", "High Shelf Frequency", 1.0f, 5.0f, 16.0f, Unit::KHz, kLogarithmic),
    ControlIn("level", "Level", -40.0f, 0.0f, 30.0f, Unit::Db),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
    AudioIn("in_r", "In R"),
    AudioOut("out_r", "Out R"),
};
inline constexpr std::size_t kMonoPortCount = 17;

inline constexpr PortTable kTable{"VornParametricEqStereo", "", kPorts, "VornParametricEqBase"};
inline constexpr PortTable kMonoTable{"VornParametricEq", "", FirstPorts(kPorts, kMonoPortCount)};

inline constexpr Plugin kMono{VORN_PLUGIN_URI("vorn-parametric-eq"), "Parametric EQ", PluginClass::ParaEQ, kMonoTable,
                              kProperties};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-parametric-eq-stereo"), "Parametric EQ Stereo",
                                PluginClass::ParaEQ, kTable, kProperties};

VORN_PORTGEN_EXPORT(kMono, kPlugin)

}  // namespace vorn::parametric_eq_ports
