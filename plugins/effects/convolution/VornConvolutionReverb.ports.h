// Port tables of the mono and stereo convolution reverbs: switches, the dry
// and wet levels, the impulse's load options (normalisation, predelay, start
// trim, stretch, decay, and on the stereo reverb width and direction), the
// load state, audio, and the patch ports that carry the impulse file.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"
#include "plugins/effects/convolution/ConvolutionRole.h"

namespace vorn::convolution_reverb_ports {

using namespace vorn::portgen;

// A path property's largest value: 1022 characters, the NUL, one byte spare.
inline constexpr std::uint32_t kPathBytes = kImpulseNameBuffer;

// Both reverbs list this same property, so one key carries the impulse file in either.
inline constexpr Property kProperties[] = {
    {uris::kImpulseFile, "Impulse file", ValueType::Path, kReadWrite, kPathBytes,
     "The room's impulse response: a WAV or FLAC file, mono, stereo or first-order ambisonic"},
};

// The default of the port below is 0, so leading silence is trimmed unless the user picks another
// entry.
inline constexpr ScalePoint kNormalisation[] = {
    {-1.0f, "Energy"},
    {0.0f, "Peak, leading silence trimmed"},
    {1.0f, "Peak"},
};

// The port's range runs from 0 to 5, but 4 has no label here. Code that waits for a finished load
// compares with 1.
inline constexpr ScalePoint kLoadStates[] = {
    {0.0f, "None"}, {1.0f, "Loaded"}, {2.0f, "Failed"}, {3.0f, "Loading"}, {5.0f, "Installing"},
};

// Ports the host may leave unconnected: they then leave the impulse as recorded.
inline constexpr std::uint32_t kOptional = kConnectionOptional;

inline constexpr Port kEnable = Toggle("enable", "Enable", true, kOptional);
// Also placed in the cabinet loader's table, as are kNormalise, kLoadState and kControl, so a
// change to one of these reaches all three plug-ins.
inline constexpr Port kExtra = ControlIn("extra", "Extra", 0.0f, 30.0f, 60.0f, Unit::None, kNotOnGui | kOptional);
inline constexpr Port kDry = ControlIn("dry", "Dry", -40.0f, 0.0f, 12.0f, Unit::Db);
// Starts at -12 dB, about a quarter of the amplitude, under a dry signal at 0 dB.
inline constexpr Port kWet = ControlIn("wet", "Wet", -40.0f, -12.0f, 12.0f, Unit::Db);
inline constexpr Port kWidth = ControlIn("width", "Width", -1.0f, 1.0f, 1.0f, Unit::None, kOptional);
// Counted in quarter turns: 1 is 90 degrees, and -2 and 2 both face backwards.
inline constexpr Port kDirection = ControlIn("direction", "Direction", -2.0f, 0.0f, 2.0f, Unit::None, kOptional);
inline constexpr Port kNormalise = Choice("normalise", "Normalisation", kNormalisation, 0.0f, kOptional);
inline constexpr Port kPredelay = ControlIn("predelay", "Predelay", 0.0f, 0.0f, 500.0f, Unit::Ms, kOptional);
inline constexpr Port kStartTrim = ControlIn("start_trim", "Start trim", 0.0f, 0.0f, 500.0f, Unit::Ms, kOptional);
// A length factor: at 0.5 a 2 s impulse lasts 1 s, at 2 it lasts 4 s.
inline constexpr Port kStretch = ControlIn("stretch", "Stretch", 0.5f, 1.0f, 2.0f, Unit::None, kOptional);
inline constexpr Port kDecay = ControlIn("decay", "Decay", -1.0f, 0.0f, 1.0f, Unit::None, kOptional);
inline constexpr Port kTails = Toggle("tails", "Tails", true, kOptional);
inline constexpr Port kLoadState{
    PortType::Control, Direction::Output,       "load_state", "Load state", 0.0f, 0.0f, 5.0f,
    Unit::None,        kInteger | kEnumeration, kLoadStates};
// A block sends at most the state-changed notice and the path echo.
inline constexpr Port kControl = AtomIn("control", "Control");
// Sized for the longest path, because NotifyProperties writes a path whole or not at all. In a
// smaller buffer a long path would never fit and its flag would stay raised.
inline constexpr Port kNotify =
    AtomOut("notify", "Notify", kSequenceHeaderBytes + PatchSetEventBytes(ValueType::Path, kPathBytes) + 24);

using Role = ConvolutionRole;

// Entry i is described by entry i of kMonoRoles: index 11 is the audio input here and Role::InLeft
// there. Adding or moving a port means the same edit in both lists.
inline constexpr Port kMonoPorts[] = {
    kEnable,
    kExtra,
    kDry,
    kWet,
    kNormalise,
    kPredelay,
    kStartTrim,
    kStretch,
    kDecay,
    kTails,
    kLoadState,
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    kControl,
    kNotify,
};
// The single input and output take the left roles, so the mono reverb needs no roles of its own.
inline constexpr Role kMonoRoles[] = {
    Role::Enable,    Role::Extra,     Role::Dry,     Role::Wet,     Role::Normalise,
    Role::Predelay,  Role::StartTrim, Role::Stretch, Role::Decay,   Role::Tails,
    Role::LoadState, Role::InLeft,    Role::OutLeft, Role::Control, Role::Notify,
};

// Width and direction come after wet, which shifts what follows: normalisation is index 4 on the
// mono reverb and 6 here. A port number from one table therefore does not hold for the other.
inline constexpr Port kStereoPorts[] = {
    kEnable,
    kExtra,
    kDry,
    kWet,
    kWidth,
    kDirection,
    kNormalise,
    kPredelay,
    kStartTrim,
    kStretch,
    kDecay,
    kTails,
    kLoadState,
    AudioIn("in_l", "In left"),
    AudioIn("in_r", "In right"),
    AudioOut("out_l", "Out left"),
    AudioOut("out_r", "Out right"),
    kControl,
    kNotify,
};
inline constexpr Role kStereoRoles[] = {
    Role::Enable,   Role::Extra,     Role::Dry,      Role::Wet,     Role::Width,  Role::Direction, Role::Normalise,
    Role::Predelay, Role::StartTrim, Role::Stretch,  Role::Decay,   Role::Tails,  Role::LoadState, Role::InLeft,
    Role::InRight,  Role::OutLeft,   Role::OutRight, Role::Control, Role::Notify,
};
// These catch a port added without its role, or the reverse, but not two entries in a different
// order; the order has to be compared by eye.
static_assert(std::size(kMonoPorts) == 15 && std::size(kMonoRoles) == 15);
// Four more than mono: width, direction, and a second input and output.
static_assert(std::size(kStereoPorts) == 19 && std::size(kStereoRoles) == 19);

inline constexpr PortTable kMonoTable{"VornConvolutionReverbMono", "convolution_reverb_plugin", kMonoPorts};
inline constexpr PortTable kStereoTable{"VornConvolutionReverbStereo", "convolution_reverb_plugin", kStereoPorts};

// The class takes its URI constant from this entry, so the two cannot drift apart. Hosts identify
// a plug-in by its URI, and sessions saved under the old one would not find it after a change.
inline constexpr Plugin kMono{VORN_PLUGIN_URI("vorn-convolution-reverb"),
                              "Convolution Reverb",
                              PluginClass::Reverb,
                              kMonoTable,
                              kProperties,
                              true,
                              kUsesWorker | kUsesFileBrowser,
                              24,
                              RunWaits::OnOwnThreads};
inline constexpr Plugin kStereo{VORN_PLUGIN_URI("vorn-convolution-reverb-stereo"),
                                "Convolution Reverb Stereo",
                                PluginClass::Reverb,
                                kStereoTable,
                                kProperties,
                                true,
                                kUsesWorker | kUsesFileBrowser,
                                24,
                                RunWaits::OnOwnThreads};

VORN_PORTGEN_EXPORT(kMono, kStereo)

}  // namespace vorn::convolution_reverb_ports
