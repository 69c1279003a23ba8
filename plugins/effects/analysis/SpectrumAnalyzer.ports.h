// Port table of the spectrum analyser: the mono audio path, the patch-message
// ports that carry subscriptions in and the two curves out, and the displayed
// frequency range and level offset.
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"
#include "plugins/effects/analysis/SpectrumPath.h"

namespace vorn::spectrum_ports {

using namespace vorn::portgen;

// The response: a tuple of two strings (spectrum, peak hold), each at its longest.
inline constexpr std::uint32_t kResponseBodyBytes = 2 * (8 + Pad8(analysis::kSpectrumPathMaxBytes));

inline constexpr Property kProperties[] = {
    {uris::kSpectrumEnable, "Spectrum enable", ValueType::Bool, kWritable, 0,
     "True subscribes a user interface to the spectrum, false ends its subscription"},
    {uris::kSpectrumResponse, "Spectrum response", ValueType::Tuple, kReadable, kResponseBodyBytes,
     "SVG path texts of the spectrum and of its peak hold in a 200 x 1000 box"},
};

inline constexpr Port kPorts[] = {
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kSequenceHeaderBytes + PatchSetEventBytes(ValueType::Tuple, kResponseBodyBytes)),
    ControlIn("min_frequency", "Lowest frequency", 10.0f, 20.0f, 400.0f, Unit::Hz, kLogarithmic),
    ControlIn("max_frequency", "Highest frequency", 1000.0f, 20000.0f, 22000.0f, Unit::Hz, kLogarithmic),
    ControlIn("level_offset", "Level offset", -30.0f, 0.0f, 30.0f, Unit::Db),
};
inline constexpr PortTable kTable{"SpectrumAnalyzer", "spectrum_plugin", kPorts};
inline constexpr Plugin kPlugin{VORN_PLUGIN_URI("vorn-spectrum"),
                                "Spectrum Analyser",
                                PluginClass::Analyser,
                                kTable,
                                kProperties,
                                false,
                                kUsesWorker};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::spectrum_ports
