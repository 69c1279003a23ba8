// Port table of the tuner: the detected note as a fractional MIDI note number
// (-1 when no pitch is heard), mute, the reference A and the detection
// threshold, the mono audio path, and the patch-message ports (nothing is ever
// sent on the notify port).
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::tuner_ports {

using namespace vorn::portgen;

// The note shown while no pitch is heard.
inline constexpr float kNoPitch = -1.0f;

inline constexpr Port kPorts[] = {
    ControlOut("note", "Note", kNoPitch, kNoPitch, 127.0f, Unit::MidiNote),
    Toggle("mute", "Mute"),
    ControlIn("reference", "Reference A", 425.0f, 440.0f, 455.0f, Unit::Hz),
    ControlIn("threshold", "Threshold", -60.0f, -50.0f, 0.0f, Unit::Db),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kSequenceHeaderBytes),
};
inline constexpr PortTable kTable{"VornTuner", "tuner_plugin", kPorts};
inline constexpr Plugin kPlugin{
    VORN_PLUGIN_URI("vorn-tuner"), "Tuner", PluginClass::Analyser, kTable, {}, false, kUsesWorker};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::tuner_ports
