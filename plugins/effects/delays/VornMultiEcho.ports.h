// Port tables of the multi-echo: four feedback delay taps with their level,
// feedback and pan, a dry level, an output gain, and the enable and tails
// switches. The stereo URI has all 24 ports; the mono URI the first 22 (no
// right input or output).
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::multi_echo_ports {

using namespace vorn::portgen;

inline constexpr int kTaps = 4;

// The switches are ranged members: a NaN keeps the setting, and a NaN before
// any number stands for the default, as for every other control.
inline constexpr Port kPorts[] = {
    As(Toggle("enable", "Enable", true), Member::Ranged),
    ControlIn("tap1_delay", "Tap 1 delay", 5.0f, 375.0f, 3000.0f, Unit::Ms, kLogarithmic),
    ControlIn("tap1_level", "Tap 1 level", 0.0f, 50.0f, 100.0f, Unit::Percent),
    ControlIn("tap1_feedback", "Tap 1 feedback", 0.0f, 0.0f, 100.0f, Unit::Percent),
    ControlIn("tap1_pan", "Tap 1 pan", -1.0f, 0.0f, 1.0f),
    ControlIn("tap2_delay", "Tap 2 delay", 5.0f, 500.0f, 3000.0f, Unit::Ms, kLogarithmic),
    ControlIn("tap2_level", "Tap 2 level", 0.0f, 0.0f, 100.0f, Unit::Percent),
    ControlIn("tap2_feedback", "Tap 2 feedback", 0.0f, 0.0f, 100.0f, Unit::Percent),
    ControlIn("tap2_pan", "Tap 2 pan", -1.0f, 0.0f, 1.0f),
    ControlIn("tap3_delay", "Tap 3 delay", 5.0f, 750.0f, 3000.0f, Unit::Ms, kLogarithmic),
    ControlIn("tap3_level", "Tap 3 level", 0.0f, 0.0f, 100.0f, Unit::Percent),
    ControlIn("tap3_feedback", "Tap 3 feedback", 0.0f, 0.0f, 100.0f, Unit::Percent),
    ControlIn("tap3_pan", "Tap 3 pan", -1.0f, 0.0f, 1.0f),
    ControlIn("tap4_delay", "Tap 4 delay", 5.0f, 1000.0f, 3000.0f, Unit::Ms, kLogarithmic),
    ControlIn("tap4_level", "Tap 4 level", 0.0f, 0.0f, 100.0f, Unit::Percent),
    ControlIn("tap4_feedback", "Tap 4 feedback", 0.0f, 0.0f, 100.0f, Unit::Percent),
    ControlIn("tap4_pan", "Tap 4 pan", -1.0f, 0.0f, 1.0f),
    ControlIn("dry", "Dry level", 0.0f, 100.0f, 200.0f, Unit::Percent),
    ControlIn("gain", "Output gain", -40.0f, 0.0f, 40.0f, Unit::Db),
    As(Toggle("tails", "Tails", true), Member::Ranged),
    AudioIn("in_l", "In L"),
    AudioOut("out_l", "Out L"),
    AudioIn("in_r", "In R"),
    AudioOut("out_r", "Out R"),
};
inline constexpr int kMonoPortCount = 22;

inline constexpr PortTable kTable{"VornMultiEchoStereo", "multi_echo_plugin", kPorts, "VornMultiEchoStereoBase"};
inline constexpr PortTable kMonoTable{"VornMultiEcho", "multi_echo_plugin", FirstPorts(kPorts, kMonoPortCount)};

inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-multi-echo-stereo"), "Multi Echo Stereo", PluginClass::Delay,
                                kTable};
inline constexpr Plugin kMono{VORN_PLUGIN_URI("vorn-multi-echo"), "Multi Echo", PluginClass::Delay, kMonoTable};

VORN_PORTGEN_EXPORT(kMono, kPlugin)

}  // namespace vorn::multi_echo_ports
