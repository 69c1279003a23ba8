// Port tables of the flanger: manual, depth, rate, the LFO's position as an
// output, resonance and mix, one input, a left and a right output. The stereo
// URI has all nine ports; the mono URI the first eight (no right output).
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::flanger_ports {

using namespace vorn::portgen;

// Every control is clamped to its range (a mix beyond it would boost the
// output far past full scale).
inline constexpr Port kPorts[] = {
    ControlIn("manual", "Manual", 0.0f, 0.5f, 1.0f),
    ControlIn("depth", "Depth", 0.0f, 0.5f, 1.0f),
    ControlIn("rate", "Rate", 0.0f, 0.5f, 1.0f),
    ControlOut("lfo", "LFO", -1.0f, 0.0f, 1.0f),
    ControlIn("resonance", "Resonance", 0.0f, 0.5f, 1.0f),
    ControlIn("mix", "Mix", 0.0f, 1.0f, 1.0f),
    AudioIn("in", "In"),
    AudioOut("out_l", "Out L"),
    AudioOut("out_r", "Out R"),
};
inline constexpr int kMonoPortCount = 8;

inline constexpr PortTable kTable{"VornFlangerStereo", "flanger_plugin", kPorts};
inline constexpr PortTable kMonoTable{"VornFlanger", "flanger_plugin", FirstPorts(kPorts, kMonoPortCount)};

inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-flanger-stereo"), "Flanger Stereo", PluginClass::Flanger, kTable};
inline constexpr Plugin kMono{VORN_PLUGIN_URI("vorn-flanger"), "Flanger", PluginClass::Flanger, kMonoTable};

VORN_PORTGEN_EXPORT(kMono, kPlugin)

}  // namespace vorn::flanger_ports
