// The settings and shared lamps both loopers have, one entry each, so that
// the two port tables describe them alike.
#pragma once

#include "framework/portgen/PortTable.h"

namespace vorn::looper_setting_ports {

using namespace vorn::portgen;

// Beats per bar is the index + 2.
inline constexpr ScalePoint kTimeSignatures[] = {
    {0, "2/2"}, {1, "3/4"}, {2, "4/4"}, {3, "5/4"}, {4, "6/8"}, {5, "7/4"},
};
// LooperPlugin compares the port value with these numbers: 1 turns on getEnableRecordCountin, 2
// turns on getTriggerRecord, and 0 leaves both off.
inline constexpr ScalePoint kRecordModes[] = {
    {0, "Immediate"},
    {1, "Count-in"},
    {2, "Input trigger"},
};
// Starts at 1, not 0; GetRecordToOverdubOption is true for exactly 2.
inline constexpr ScalePoint kFixedEnds[] = {
    {1, "Play"},
    {2, "Overdub"},
};

inline constexpr Port kBarLamp = ControlOut("bar_lamp", "Bar", 0.0f, 0.0f, 1.0f, Unit::None, kToggled);
inline constexpr Port kBeatLamp = ControlOut("beat_lamp", "Beat", 0.0f, 0.0f, 1.0f, Unit::None, kToggled);
inline constexpr Port kTempo = ControlIn("tempo", "Tempo", 40.0f, 120.0f, 240.0f, Unit::Bpm);
// The default is an index, not a beat count: 2 selects 4/4. getTimesig passes the index on as it
// is.
inline constexpr Port kTimeSignature = Choice("time_signature", "Time signature", kTimeSignatures, 2.0f);
inline constexpr Port kRecordMode = Choice("record_mode", "Record mode", kRecordModes, 0.0f);
inline constexpr Port kTriggerLevel = ControlIn("trigger_level", "Trigger level", -60.0f, -25.0f, 0.0f, Unit::Db);
// On for a block when the trigger's holdCount is not 0 after that block's input has run.
inline constexpr Port kTriggerLamp = ControlOut("trigger_lamp", "Trigger", 0.0f, 0.0f, 1.0f, Unit::None, kToggled);
inline constexpr Port kBars = ControlIn("bars", "Bars", 0.0f, 0.0f, 32.0f, Unit::Bar, kInteger);
inline constexpr Port kRecordSync = Toggle("record_sync", "Record sync");
inline constexpr Port kFixedEnd = Choice("fixed_end", "At fixed length", kFixedEnds, 1.0f);
// LooperPlugin hands this port's minimum to UpdateDbGain as the muting level, so changing -60 also
// moves the point of silence.
inline constexpr Port kOutputLevel = ControlIn("output_level", "Output level", -60.0f, 0.0f, 30.0f, Unit::Db);

}  // namespace vorn::looper_setting_ports
