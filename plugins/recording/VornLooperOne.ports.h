// Port table of the one-loop looper: one footswitch, its lamps and the loop's
// position and layer count, the shared tempo, time signature, record mode,
// trigger, bar count, sync and end-of-recording settings, the output level,
// stereo audio and the two atom ports.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::looper_one_ports {

using namespace vorn::portgen;

// Beats per bar is the index + 2.
inline constexpr ScalePoint kTimeSignatures[] = {
    {0, "2/2"}, {1, "3/4"}, {2, "4/4"}, {3, "5/4"}, {4, "6/8"}, {5, "7/4"},
};
inline constexpr ScalePoint kRecordModes[] = {
    {0, "Immediate"},
    {1, "Count-in"},
    {2, "Input trigger"},
};
inline constexpr ScalePoint kFixedEnds[] = {
    {1, "Play"},
    {2, "Overdub"},
};

// The layer count the display shows; a count beyond it still works.
inline constexpr float kLayerDisplayMaximum = 64.0f;

inline constexpr Port kPorts[] = {
    Toggle("footswitch", "Footswitch"),
    ControlOut("record_lamp", "Record", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    ControlOut("play_lamp", "Play", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    ControlOut("loop_position", "Position", 0.0f, 0.0f, 1.0f),
    ControlOut("layers", "Layers", 0.0f, 0.0f, kLayerDisplayMaximum, Unit::None, kInteger),
    ControlOut("bar_lamp", "Bar", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    ControlOut("beat_lamp", "Beat", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    ControlIn("tempo", "Tempo", 40.0f, 120.0f, 240.0f, Unit::Bpm),
    Choice("time_signature", "Time signature", kTimeSignatures, 2.0f),
    Choice("record_mode", "Record mode", kRecordModes, 0.0f),
    ControlIn("trigger_level", "Trigger level", -60.0f, -25.0f, 0.0f, Unit::Db),
    ControlOut("trigger_lamp", "Trigger", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    ControlIn("bars", "Bars", 0.0f, 0.0f, 32.0f, Unit::Bar, kInteger),
    Toggle("record_sync", "Record sync"),
    Choice("fixed_end", "At fixed length", kFixedEnds, 1.0f),
    ControlIn("output_level", "Output level", -60.0f, 0.0f, 30.0f, Unit::Db),
    AudioIn("in_l", "In L"),
    AudioOut("out_l", "Out L"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kSequenceHeaderBytes),
    AudioIn("in_r", "In R"),
    AudioOut("out_r", "Out R"),
};
inline constexpr PortTable kTable{"VornLooperOne", "record_plugin", kPorts, "VornLooperOneBase"};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-looper-one"), "Looper", PluginClass::Utility, kTable, {}, true};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::looper_one_ports
