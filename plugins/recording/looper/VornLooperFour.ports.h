// Port table of the four-loop looper: per loop a control footswitch, stop,
// record and play buttons, record and play lamps and the loop's position;
// then the shared bar and beat lamps, tempo, time signature, record mode,
// trigger level and lamp, bar count, sync, end of a fixed recording, output
// level, stereo audio and the two atom ports.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"
#include "plugins/recording/looper/LooperSettingPorts.h"

namespace vorn::looper_four_ports {

using namespace vorn::portgen;
using namespace vorn::looper_setting_ports;

// Loop k's seven ports, k from 1 to 4 in the symbols.
#define VORN_LOOPER_FOUR_LOOP(k)                                                                                       \
    Toggle("footswitch_" #k, "Footswitch " #k), Button("stop_" #k, "Stop " #k), Button("record_" #k, "Record " #k),    \
        ControlOut("record_lamp_" #k, "Record lamp " #k, 0.0f, 0.0f, 1.0f, Unit::None, kToggled),                      \
        Button("play_" #k, "Play " #k),                                                                                \
        ControlOut("play_lamp_" #k, "Play lamp " #k, 0.0f, 0.0f, 1.0f, Unit::None, kToggled),                          \
        ControlOut("position_" #k, "Position " #k, 0.0f, 0.0f, 1.0f)

inline constexpr Port kPorts[] = {
    VORN_LOOPER_FOUR_LOOP(1),
    VORN_LOOPER_FOUR_LOOP(2),
    VORN_LOOPER_FOUR_LOOP(3),
    VORN_LOOPER_FOUR_LOOP(4),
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
#undef VORN_LOOPER_FOUR_LOOP

inline constexpr PortTable kTable{"VornLooperFour", "record_plugin", kPorts, "VornLooperFourBase"};
inline constexpr Plugin kPlugin{
    VORN_PLUGIN_URI("vorn-looper-four"), "Four-loop looper", PluginClass::Utility, kTable, {}, true};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::looper_four_ports
