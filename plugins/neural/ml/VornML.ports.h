// Port table of the LSTM amplifier: input trim with its meter, the tone
// selector (a bundled tone, or the model-file property), the model's gain,
// master level, tone stack, sag, and whether the model takes the gain; the
// model file and the tone stack's response as properties.
#pragma once

#include "framework/PathLimit.h"
#include "framework/portgen/ResponseProperty.h"

namespace vorn::ml_ports {

using namespace vorn::portgen;

// Generated from plugins/neural/ml/tones/tones.txt: kToneChoices, kToneCount.
#include "plugins/neural/ml/tones/VornMlTones.inc"

// Longest file path in bytes without its NUL.
using vorn::kMaxPathBytes;
// One block sends at most the path echo and the response curve; hosts get a margin.
inline constexpr std::uint32_t kNotifyBytes = 4096;

inline constexpr Property kProperties[] = {
    {uris::kMlModelFile, "Model file", ValueType::Path, kReadWrite, kMaxPathBytes + 1,
     "The LSTM amplifier model (.json); played when the tone selector is at Model file"},
    {uris::kFrequencyResponseVector, "Tone stack response", ValueType::FloatVector, kReadable, ResponseValues(),
     "Lowest and highest frequency (Hz), top and bottom of the display (dB), then the tone stack's linear "
     "magnitude at 64 frequencies spaced logarithmically from 30 Hz"},
};

inline constexpr Port kPorts[] = {
    ControlIn("trim", "Trim", -20.0f, 0.0f, 20.0f, Unit::Db),
    ControlOut("input_level", "Input level", -200.0f, 0.0f, 20.0f, Unit::Db),
    // Read as given: every number names a tone (see VornML::SelectModel).
    Unclamped(Choice("tone", "Tone", kToneChoices, 0.0f)),
    ControlIn("gain", "Gain", 0.0f, 5.0f, 10.0f),
    ControlIn("master", "Master", -40.0f, 0.0f, 20.0f, Unit::Db),
    ControlIn("bass", "Bass", 0.0f, 0.5f, 1.0f),
    ControlIn("mid", "Middle", 0.0f, 0.5f, 1.0f),
    ControlIn("treble", "Treble", 0.0f, 0.5f, 1.0f),
    ControlIn("output_sag", "Output sag", 0.0f, 0.0f, 1.0f),
    ControlIn("input_sag", "Input sag", 0.0f, 0.0f, 1.0f),
    ControlIn("sag_frequency", "Sag frequency", 5.0f, 13.0f, 25.0f, Unit::Hz),
    ControlOut("gain_enabled", "Gain enabled", 0.0f, 1.0f, 1.0f, Unit::None, kToggled),
    AudioIn("in", "In"),
    AudioOut("out", "Out"),
    AtomIn("control", "Control"),
    AtomOut("notify", "Notify", kNotifyBytes),
};
inline constexpr PortTable kTable{"VornML", "ml_plugin", kPorts};
inline constexpr Plugin kPlugin{
    VORN_PLUGIN_URI("vorn-ml"), "LSTM Amplifier", PluginClass::Simulator, kTable, kProperties, true, kUsesWorker};

VORN_PORTGEN_EXPORT(kPlugin)

}  // namespace vorn::ml_ports
