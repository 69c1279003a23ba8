// Port tables of the tone control: one knob from a bass boost (below 0) to a
// treble boost (above 0), each shelf with its frequency and its level
// compensation at full travel, an output level, and the atom ports that carry
// the frequency response to the user interface. The stereo URI has 12 ports;
// the mono URI the first 10 (no right input or output).
#pragma once

#include "framework/portgen/ResponseProperty.h"

namespace vorn::tone_ports {

using namespace vorn::portgen;

// A block carries at most one curve after the sequence header.
inline constexpr std::uint32_t kNotifyBytes = ResponseNotifyBytes();
inline constexpr auto& kProperties = kResponseProperties;

// The compensations default to the shelf's full boost, so that the knob tilts
// the spectrum: the boosted end stays at its level and the other end drops.
inline constexpr Port kPorts[] = {
    ControlIn("tone", "Tone", -1.0f, 0.0f, 1.0f),
    ControlIn("level", "Level", -40.0f, 0.0f, 30.0f, Unit::Db),
    ControlIn("low_frequency", "Bass frequency", 480.0f, 500.0f, 1000.0f, Unit::Hz, kLogarithmic),
    ControlIn("low_compensation", "Bass compensation", -30.0f, -20.0f, 0.0f, Unit::Db),
    ControlIn("high_frequency", "Treble frequency", 110.0f, 1000.0f, 2000.0f, Unit::Hz, kLogarithmic),
    ControlIn("high_compensation", "Treble compensation", -30.0f, -15.0f, 0.0f, Unit::Db),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
    AudioIn("in_l", "In L"),
    AudioOut("out_l", "Out L"),
    AudioIn("in_r", "In R"),
    AudioOut("out_r", "Out R"),
};
inline constexpr int kMonoPortCount = 10;

inline constexpr PortTable kTable{"VornToneStereo", "tone_plugin", kPorts, "VornToneStereoBase"};
inline constexpr PortTable kMonoTable{"VornTone", "tone_plugin", FirstPorts(kPorts, kMonoPortCount)};

inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-tone-stereo"), "Tone Stereo", PluginClass::EQ, kTable,
                                kProperties};
inline constexpr Plugin kMono{VORN_PLUGIN_URI("vorn-tone"), "Tone", PluginClass::EQ, kMonoTable, kProperties};

VORN_PORTGEN_EXPORT(kMono, kPlugin)

}  // namespace vorn::tone_ports
