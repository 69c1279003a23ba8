// Port table of the file player: the stereo input passed through with its own
// level and pan, three transport buttons, the file's volume and pan, and the
// engine's state, position and the file's length; the file, a seek position
// and the loop settings as properties.
#pragma once

#include "framework/PathLimit.h"
#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::player_ports {

using namespace vorn::portgen;

// Longest file path in bytes without its NUL.
using vorn::kMaxPathBytes;
// Longest loop settings text in bytes without its NUL.
inline constexpr std::uint32_t kMaxLoopBytes = 1023;

// One block may send the path echo, a path answer and the loop settings twice
// (a patch:Get and a change); hosts get a margin.
inline constexpr std::uint32_t kNotifyBytes = 8192;

inline constexpr Property kProperties[] = {
    {uris::kPlayerAudioFile, "Audio file", ValueType::Path, kReadWrite, kMaxPathBytes + 1,
     "The file to play (anything ffmpeg decodes)"},
    {uris::kPlayerSeek, "Seek", ValueType::Float, kWritable, 0,
     "Play position in seconds: a playing file keeps playing from there"},
    {uris::kPlayerLoop, "Loop settings", ValueType::String, kReadWrite, kMaxLoopBytes + 1,
     "The file's loop and time base as JSON, also kept per file where the host can"},
};

inline constexpr Port kPorts[] = {
    AudioIn("in_l", "In L"),
    AudioIn("in_r", "In R"),
    AudioOut("out_l", "Out L"),
    AudioOut("out_r", "Out R"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
    Button("stop", "Stop"),
    Button("pause", "Pause"),
    Button("play", "Play"),
    ControlIn("input_level", "Input level", -40.0f, 0.0f, 30.0f, Unit::Db),
    ControlIn("input_pan", "Input pan", -1.0f, 0.0f, 1.0f),
    ControlIn("volume", "File volume", -40.0f, 0.0f, 30.0f, Unit::Db),
    ControlIn("pan", "File pan", -1.0f, 0.0f, 1.0f),
    // 0 idle, 3 cueing to play, 4 cueing to pause, 5 paused, 6 playing, 7 error.
    ControlOut("state", "State", 0.0f, 0.0f, 7.0f, Unit::None, kInteger),
    ControlOut("position", "Position", 0.0f, 0.0f, 86400.0f, Unit::S),
    ControlOut("duration", "Duration", 0.0f, 0.0f, 86400.0f, Unit::S),
};
inline constexpr PortTable kTable{"VornPlayer", "player_plugin", kPorts, "VornPlayerBase"};
inline constexpr Plugin kPlugin{
    VORN_PLUGIN_URI("vorn-player"),      "File Player", PluginClass::Utility, kTable, kProperties, true,
    kUsesFileBrowser | kUsesFileMetadata};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::player_ports
