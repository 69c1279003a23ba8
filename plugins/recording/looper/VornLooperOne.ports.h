// Port table of the one-loop looper: one footswitch, its lamps and the loop's
// position and layer count, the shared tempo, time signature, record mode,
// trigger, bar count, sync and end-of-recording settings, the output level,
// stereo audio and the two atom ports.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"
#include "plugins/recording/looper/LooperSettingPorts.h"

namespace vorn::looper_one_ports {

using namespace vorn::portgen;
using namespace vorn::looper_setting_ports;

// The layer count the display shows; a count beyond it still works.
inline constexpr float kLayerDisplayMaximum = 64.0f;

inline constexpr Port kPorts[] = {
    Toggle("footswitch", "Footswitch"),
    ControlOut("record_lamp", "Record", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    ControlOut("play_lamp", "Play", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    ControlOut("loop_position", "Position", 0.0f, 0.0f, 1.0f),
    ControlOut("layers", "Layers", 0.0f, 0.0f, kLayerDisplayMaximum, Unit::None, kInteger),
    kBarLamp,
    kBeatLamp,
    kTempo,
    kTimeSignature,
    kRecordMode,
    kTriggerLevel,
    kTriggerLamp,
    kBars,
    kRecordSync,
    kFixedEnd,
    kOutputLevel,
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
