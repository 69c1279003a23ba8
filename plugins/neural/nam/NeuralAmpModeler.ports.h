// Port table of the neural amp modeller: noise gate, input gain with its
// meter, tone stack, calibration, output gain and the loaded model's type and
// size, with the model file and the model's metadata as properties.
#pragma once

#include "framework/PathLimit.h"
#include "framework/portgen/ResponseProperty.h"

namespace vorn::nam_ports {

using namespace vorn::portgen;

// Longest file path in bytes without its NUL.
using vorn::kMaxPathBytes;
// Elements of the metadata vector.
inline constexpr std::uint32_t kMetadataValues = 9;

// One block sends at most the path echo, the metadata and the response curve;
// hosts get a margin.
inline constexpr std::uint32_t kNotifyBytes = 4096;

inline constexpr ScalePoint kGateOff[] = {
    {-120.0f, "Off"},
};

// The two passive stacks differ in their component values; the third is an
// active bass/treble control.
inline constexpr ScalePoint kToneStacks[] = {
    {0.0f, "Passive I"},
    {1.0f, "Passive II"},
    {2.0f, "Baxandall"},
    {3.0f, "Off"},
};

// How the model's output level is set from its metadata.
inline constexpr ScalePoint kOutputModes[] = {
    {0.0f, "Normalised loudness"},
    {1.0f, "Calibrated level"},
    {2.0f, "Fixed -6 dB"},
};

inline constexpr Property kProperties[] = {
    {uris::kNamModelFile, "Model file", ValueType::Path, kReadWrite, kMaxPathBytes + 1,
     "The amplifier model (.nam, or a Keras-style LSTM .json/.aidax)"},
    {uris::kNamFrequencyResponse, "Tone stack response", ValueType::FloatVector, kReadable, ResponseValues(),
     "Lowest and highest frequency (Hz), top and bottom of the display (dB), then the tone stack's linear "
     "magnitude at 64 frequencies spaced logarithmically from 30 Hz"},
    {uris::kNamModelMetadata, "Model metadata", ValueType::FloatVector, kReadable, kMetadataValues,
     "Flags (1 model, +2 loudness, +4 gain, +8 input level), interface state, loudness dB, gain dB, input level "
     "dBu, output level dBu, slimmable, size, engine type"},
};

inline constexpr Port kPorts[] = {
    ControlIn("input_gain", "Input gain", -40.0f, 0.0f, 40.0f, Unit::Db),
    ControlOut("level", "Level", -35.0f, -35.0f, 10.0f, Unit::Db),
    ControlIn("model_size", "Model size", 0.0f, 1.0f, 1.0f),
    ControlIn("output_gain", "Output gain", -40.0f, 0.0f, 40.0f, Unit::Db),
    ControlIn("gate_threshold", "Gate threshold", -120.0f, -120.0f, 0.0f, Unit::Db, 0, kGateOff),
    ControlOut("gate", "Gate", -0.01f, 0.0f, 1.0f),
    Toggle("buffer", "Background processing"),
    Choice("tone_stack", "Tone stack", kToneStacks, 3.0f),
    ControlIn("bass", "Bass", 0.0f, 5.0f, 10.0f),
    ControlIn("mid", "Middle", 0.0f, 5.0f, 10.0f),
    ControlIn("treble", "Treble", 0.0f, 5.0f, 10.0f),
    Toggle("calibrate_input", "Calibrate input"),
    ControlIn("calibration_level", "Calibration level (dBu)", -40.0f, -6.0f, 40.0f),
    Choice("output_mode", "Output calibration", kOutputModes, 0.0f),
    ControlIn("ui_state", "Interface state", 0.0f, 0.0f, 1000.0f, Unit::None, kNotOnGui),
    ControlOut("model_type", "Model type", 0.0f, 0.0f, 2.0f, Unit::None, kInteger),
    ControlOut("loaded_size", "Loaded size", 0.0f, 0.0f, 1.0f),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
};
inline constexpr PortTable kTable{"NeuralAmpModeler", "nam_plugin", kPorts};
inline constexpr Plugin kPlugin{
    VORN_PLUGIN_URI("vorn-nam"),   "Neural Amp Modeller", PluginClass::Simulator, kTable, kProperties, true,
    kUsesWorker | kUsesFileBrowser};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::nam_ports
