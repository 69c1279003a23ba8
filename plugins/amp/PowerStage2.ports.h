// Port table of the power stage: three gain sections (the second and third
// switchable), supply sag, master level, and the user-interface properties
// (the sections' input ranges and sag factors; each section's transfer curve).
#pragma once

#include "framework/Uris.h"
#include "framework/portgen/PortTable.h"

#define VORN_POWER_STAGE_2_URI VORN_PLUGIN_URI("vorn-power-stage-2")

namespace vorn::power_stage_2_ports {

using namespace vorn::portgen;

inline constexpr const char* kUiState = VORN_POWER_STAGE_2_URI "#uiState";

// Per section: min input, max input, curve at min, curve at max; then K and H.
inline constexpr std::uint32_t kUiStateValues = 14;
inline constexpr std::uint32_t kWaveShapePoints = 100;

inline constexpr Property kProperties[] = {
    {kUiState, "Power stage state", ValueType::FloatVector, kReadable, kUiStateValues,
     "Per section the lowest and highest waveshaper input since the last report and the curve's values there, "
     "then the sag factors K and H"},
    {uris::kWaveShape1, "Gain section 1 curve", ValueType::FloatVector, kReadable, kWaveShapePoints,
     "Transfer curve of section 1's waveshaper at 100 points from -1 to 1"},
    {uris::kWaveShape2, "Gain section 2 curve", ValueType::FloatVector, kReadable, kWaveShapePoints,
     "Transfer curve of section 2's waveshaper at 100 points from -1 to 1"},
    {uris::kWaveShape3, "Gain section 3 curve", ValueType::FloatVector, kReadable, kWaveShapePoints,
     "Transfer curve of section 3's waveshaper at 100 points from -1 to 1"},
};

// One block may carry a requested state report, the three curves and the timed
// state report (1688 bytes with the sequence header); hosts get a margin.
inline constexpr std::uint32_t kNotifyBytes = 2048;

inline constexpr ScalePoint kShapes[] = {
    {0.0f, "Arctangent"},
    {1.0f, "Tube"},
    {2.0f, "Hard knee"},
};

#define VORN_POWER_STAGE_SECTION_PORTS(n)                                                                              \
    ControlIn("trim_" #n, "Trim " #n, -20.0f, 0.0f, 20.0f, Unit::Db),                                                  \
        ControlIn("lo_cut_" #n, "Lo-cut " #n, 30.0f, 30.0f, 300.0f, Unit::Hz, kLogarithmic),                           \
        ControlIn("hi_cut_" #n, "Hi-cut " #n, 1000.0f, 19000.0f, 19000.0f, Unit::Hz, kLogarithmic),                    \
        Choice("shape_" #n, "Shape " #n, kShapes, 0.0f), ControlIn("gain_" #n, "Gain " #n, 0.0f, 0.5f, 1.0f),          \
        ControlIn("bias_" #n, "Bias " #n, -2.0f, 0.0f, 2.0f)

inline constexpr Port kPorts[] = {
    VORN_POWER_STAGE_SECTION_PORTS(1),
    VORN_POWER_STAGE_SECTION_PORTS(2),
    Toggle("enable_2", "Gain section 2"),
    VORN_POWER_STAGE_SECTION_PORTS(3),
    Toggle("enable_3", "Gain section 3"),
    ControlIn("sag_a", "Sag A", 0.0f, 0.0f, 1.0f),
    ControlIn("sag_b", "Sag B", 0.0f, 0.0f, 1.0f),
    ControlIn("master", "Master", -60.0f, 0.0f, 30.0f, Unit::Db),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
    ControlIn("sag_frequency", "Sag frequency", 5.0f, 13.0f, 25.0f, Unit::Hz),
};

#undef VORN_POWER_STAGE_SECTION_PORTS

inline constexpr PortTable kTable{"PowerStage2", "power_stage_2_plugin", kPorts};

// Beyond one answer per property: the timed state report.
inline constexpr std::uint32_t kExtraNotifyBytes = PatchSetEventBytes(ValueType::FloatVector, kUiStateValues);

inline constexpr Plugin kPlugin{
    VORN_POWER_STAGE_2_URI, "Power Stage", PluginClass::Amplifier, kTable, kProperties, false, 0, kExtraNotifyBytes};

static_assert(RequiredNotifyBytes(kPlugin) == 1688);
static_assert(RequiredNotifyBytes(kPlugin) <= kNotifyBytes);
static_assert(sizeof(kPorts) / sizeof(kPorts[0]) == 28);

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::power_stage_2_ports
