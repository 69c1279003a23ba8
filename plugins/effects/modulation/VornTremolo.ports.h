// Port tables of the tremolo: rate, depth, the harmonic switch and the LFO
// shape, audio, and the atom ports that carry the LFO curve to the user
// interface. The stereo URI has 10 ports; the mono URI 8, in its own order.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

namespace vorn::tremolo_ports {

using namespace vorn::portgen;

// The LFO curve: a plot range header (x from 0 to 1, y from 1.1 down to -0.1)
// and 60 gains over one and a half LFO cycles.
inline constexpr std::uint32_t kLfoShapeHeader = 4;
inline constexpr std::uint32_t kLfoShapePoints = 60;
inline constexpr std::uint32_t kLfoShapeValues = kLfoShapeHeader + kLfoShapePoints;

// A block carries at most one curve after the sequence header.
inline constexpr std::uint32_t kNotifyBytes =
    kSequenceHeaderBytes + PatchSetEventBytes(ValueType::FloatVector, kLfoShapeValues);

inline constexpr Property kProperties[] = {
    {uris::kTremoloLfoShape, "LFO shape", ValueType::FloatVector, kReadable, kLfoShapeValues,
     "Plot range (x from, x to, y top, y bottom) then the gain over one and a half LFO cycles"},
};

// The harmonic switch is a ranged member: a NaN keeps the setting, and a NaN
// before any number stands for the default, as for every other control.
inline constexpr Port kRate = ControlIn("rate", "Rate", 0.25f, 4.0f, 10.0f, Unit::Hz, kLogarithmic);
inline constexpr Port kDepth = ControlIn("depth", "Depth", 0.0f, 0.5f, 1.0f);
inline constexpr Port kHarmonic = As(Toggle("harmonic", "Harmonic"), Member::Ranged);
inline constexpr Port kShape = ControlIn("shape", "Shape", 0.0f, 0.0f, 1.0f);
inline constexpr Port kControl = AtomIn("control", "Control");
inline constexpr Port kNotify = AtomOut("notify", "Notify", kNotifyBytes);

inline constexpr Port kPorts[] = {
    kRate,
    kDepth,
    kHarmonic,
    kShape,
    AudioIn("in_l", "In L"),
    AudioIn("in_r", "In R"),
    AudioOut("out_l", "Out L"),
    AudioOut("out_r", "Out R"),
    kControl,
    kNotify,
};
inline constexpr Port kMonoPorts[] = {
    kRate, kDepth, kHarmonic, kShape, AudioIn("in", "In"), AudioOut("out", "Out"), kControl, kNotify,
};

inline constexpr PortTable kTable{"VornTremolo", "tremolo_plugin", kPorts, "VornTremoloBase"};
inline constexpr PortTable kMonoTable{"VornTremoloMono", "tremolo_plugin", kMonoPorts};

inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-tremolo"), "Tremolo", PluginClass::Modulator, kTable,
                                kProperties};
inline constexpr Plugin kMono{VORN_PLUGIN_URI("vorn-tremolo-mono"), "Tremolo Mono", PluginClass::Modulator, kMonoTable,
                              kProperties};

VORN_PORTGEN_EXPORT(kPlugin, kMono)

}  // namespace vorn::tremolo_ports
