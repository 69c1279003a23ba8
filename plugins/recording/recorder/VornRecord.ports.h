// Port tables of the mono and stereo recorders: three transport buttons with
// a lamp each for recording and playing, the time of the take or of playback,
// the file format, the level the input is recorded at and its meter, the
// input passed through, and the last take (or a file chosen for playback) as
// a property. The mono URI's table is the stereo one's first 13 ports.
#pragma once

#include "framework/PathLimit.h"
#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::record_ports {

using namespace vorn::portgen;

// Longest file path in bytes without its NUL.
using vorn::kMaxPathBytes;

// One block may carry the echo of a patch:Set, an answer to a patch:Get and
// a change of the file; hosts get a margin.
inline constexpr std::uint32_t kNotifyBytes = 8192;

inline constexpr Property kProperties[] = {
    {uris::kRecordAudioFile, "Audio file", ValueType::Path, kReadWrite, kMaxPathBytes + 1,
     "The last recording, or a file chosen to play back"},
};

// The values of the format port (vorn::OutputFormat).
inline constexpr ScalePoint kFormats[] = {
    {0.0f, "WAV 16-bit"},
    {1.0f, "WAV 32-bit float"},
    {2.0f, "FLAC"},
    {3.0f, "MP3"},
};

inline constexpr Port kPorts[] = {
    Button("stop", "Stop"),
    Button("record", "Record"),
    ControlOut("record_lamp", "Recording", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    Button("play", "Play"),
    ControlOut("play_lamp", "Playing", 0.0f, 0.0f, 1.0f, Unit::None, kToggled),
    // Seconds recorded while recording, else the play position.
    ControlOut("time", "Time", 0.0f, 0.0f, 86400.0f, Unit::S),
    Choice("format", "Format", kFormats, 0.0f),
    // Gain of the recording only (-60 is silence); the pass-through keeps the input as it is.
    ControlIn("input_level", "Input level", -60.0f, 0.0f, 30.0f, Unit::Db),
    VuMeter("vu", "Input meter"),
    AudioIn("in_l", "In L"),
    AudioOut("out_l", "Out L"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
    AudioIn("in_r", "In R"),
    AudioOut("out_r", "Out R"),
};
inline constexpr std::uint32_t kMonoPortCount = 13;

inline constexpr PortTable kTable{"VornRecordStereo", "record_plugin", kPorts, "StereoRecordPluginBase"};
inline constexpr PortTable kMonoTable{"VornRecordMono", "record_plugin", FirstPorts(kPorts, kMonoPortCount)};

inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-record-stereo"),
                                "Recorder Stereo",
                                PluginClass::Utility,
                                kTable,
                                kProperties,
                                true,
                                kUsesFileBrowser};
inline constexpr Plugin kMono{VORN_PLUGIN_URI("vorn-record-mono"),
                              "Recorder",
                              PluginClass::Utility,
                              kMonoTable,
                              kProperties,
                              true,
                              kUsesFileBrowser};

VORN_PORTGEN_EXPORT(kMono, kPlugin)

}  // namespace vorn::record_ports
